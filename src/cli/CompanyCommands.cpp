// tavokctl company NAME TEL: writes the company name and telephone number.
#include "cli/Cli.h"
#include "commands/CompanyInfo.h"

namespace tavok::cli {
namespace {

CliCommand companyCommand("company", "company NAME TEL          写入公司名称和电话号码 (各最多20字节)",
                          [](CliContext& c) {
                              if (c.args.size() != 2) {
                                  c.err << "用法: tavokctl company NAME TEL\n";
                                  return 2;
                              }
                              switch (WriteCompanyInfo(c.session, c.args[0], c.args[1])) {
                                  case CompanyInfoResult::Written:
                                      return 0;
                                  case CompanyInfoResult::DeviceFailed:
                                      return 1;
                                  default:
                                      return 2;  // refused input, nothing sent
                              }
                          });

}  // namespace
}  // namespace tavok::cli

// tavokctl company NAME TEL: writes the company name and telephone number.
#include "cli/CliCommands.h"
#include "commands/CompanyInfo.h"

namespace tavok::cli {

int RunCompany(CliContext& c) {
    const CompanyInfoOutcome r = WriteCompanyInfo(c.session, c.args[0], c.args[1]);
    Tell(c, r.notices);
    switch (r.status) {
        case CompanyInfoResult::Written:
            return 0;
        case CompanyInfoResult::DeviceFailed:
            return 1;
        default:
            return 2;  // refused input, nothing sent
    }
}

}  // namespace tavok::cli

// tavokctl's command table: every command, its arguments and options, and
// its handler. A new command is one line here and a handler in the file of
// its capability.
#include "cli/CliCommands.h"

namespace tavok::cli {

namespace {
// The help text of the TABLE argument, shared by download, readback, check, diff and sync. It
// names each table, says that "all" means every table, and says that naming none means the tables
// ticked when the window opens.
constexpr const char* kTables =
    "参数表: dishes categories set-meals set-meal-contents recommended recommended-contents requests "
    "return-reasons messages new-dishes rooms logo start-picture machine company(只能回读) seat-types; "
    "all = 全部; 不写 = 窗口打开时勾选的表";
} // namespace

// The table is built once, as a function-local static, on the first call. C++ makes that first
// initialization thread-safe. Every later call returns the same vector, and the help lists the
// commands in this order.
const std::vector<CliCommandSpec>& CliCommands() {
    // Each entry reads: words, summary, arguments, minimum and maximum argument count (-1 means no
    // limit), options, handler. For example, "serial write" has min = max = 3, so it needs exactly
    // PREFIX, MIDDLE and SEQUENCE. "download" has 0 and -1, so it takes any number of table names,
    // including the word readback. An option whose valueName is "" is a switch, like --verify. "F"
    // marks an option that takes a file path, whose first line is read.
    static const std::vector<CliCommandSpec> commands = {
        {"init", "初始化主机", {}, 0, 0, {}, RunInit},
        {"version", "读取程序版本号", {}, 0, 0, {}, RunVersion},
        {"company", "写入公司名称和电话号码 (各最多20字节)",
         {{"NAME", "NAME", "公司名称"}, {"TEL", "TEL", "电话号码"}}, 2, 2, {}, RunCompany},
        {"download", "下载参数 (readback 之后的表在同一连接上回读)",
         {{"TABLE", "[TABLE…] [readback [TABLE…]]", kTables}}, 0, -1,
         {{"verify", "", "下载后回读每个表并逐字节校验 (不写入 TXT1)"}}, RunDownloadCommand},
        {"readback", "回读参数到 TXT1", {{"TABLE", "[TABLE…]", kTables}}, 0, -1, {}, RunReadBackCommand},
        {"check", "检查参数文件 (有错误时退出码非0)", {{"TABLE", "[TABLE…]", kTables}}, 0, -1,
         {{"json", "", "以 JSON 对象输出"}, {"fix", "", "修正能安全修正的问题 (原文件保留为 .bak)"}}, RunCheck},
        {"diff", "回读参数表并与 TXT 中的文件比较 (全部相同退出码0, 有不同为1)", {{"TABLE", "[TABLE…]", kTables}},
         0, -1, {}, RunDiff},
        {"sync", "回读参数表, 只下载与文件不同的表", {{"TABLE", "[TABLE…]", kTables}}, 0, -1,
         {{"verify", "", "下载后回读校验"}}, RunSync},
        {"firmware", "下载升级程序", {{"FILE", "FILE", "升级程序文件"}}, 1, 1, {}, RunFirmware},
        {"font erase", "擦除字库区 (要用 --yes 回答确认)", {}, 0, 0,
         {{"auth-code-file", "F", "从文件 F 的第一行读取操作授权码"}}, RunFontErase},
        {"font write", "写入字库", {{"FILE", "FILE", "字库文件"}}, 1, 1,
         {{"auth-code-file", "F", "从文件 F 的第一行读取操作授权码"}}, RunFontWrite},
        {"serial read", "读取串号", {}, 0, 0, {}, RunSerialRead},
        {"serial write", "写入串号并登记; 然后打印下一个序号",
         {{"PREFIX", "PREFIX", "串号前缀 (3个字符)"},
          {"MIDDLE", "MIDDLE", "串号中间部分 (4个字符)"},
          {"SEQUENCE", "SEQUENCE", "序号 (3个字符)"}},
         3, 3, {{"user", "U", "用户名称"}, {"remark", "R", "备注"}}, RunSerialWrite},
        {"registry list", "列出已登记设备", {}, 0, 0, {{"csv", "", "以 CSV 格式输出"}, {"encoding", "E", "CSV 的编码: utf-8 (默认), utf-8-bom, gbk"}},
         RunRegistryList},
        {"registry find", "查找串号中含有 TEXT 的登记", {{"TEXT", "TEXT", "要查找的串号部分"}}, 1, 1, {},
         RunRegistryFind},
        {"registry set-user", "更改用户名称",
         {{"SERIAL", "SERIAL", "点菜机串号"}, {"TEXT", "TEXT", "新的用户名称"}}, 2, 2, {}, RunRegistrySetUser},
        {"registry set-remark", "更改备注", {{"SERIAL", "SERIAL", "点菜机串号"}, {"TEXT", "TEXT", "新的备注"}}, 2,
         2, {}, RunRegistrySetRemark},
        {"registry delete", "删除登记 (需要删除密码)", {{"SERIAL", "SERIAL", "点菜机串号"}}, 1, 1,
         {{"password-file", "F", "从文件 F 的第一行读取删除密码"}}, RunRegistryDelete},
        {"registry init", "建立新的登记数据库 (已有的保留)", {}, 0, 0, {}, RunRegistryInit},
        {"registry reconcile", "登记已写入点菜机但未能登记的串号 (记在 tavok-journal.txt 中)", {}, 0, 0, {},
         RunRegistryReconcile},
        {"sample", "把样板餐厅复制到 TXT (已有的文件保留)", {}, 0, 0,
         {{"replace", "", "连已有的文件也换成样板"}}, RunSample},
        {"settings set-database-password", "更改数据库密码 (并重新加密数据库文件)", {}, 0, 0, {},
         RunSetDatabasePassword},
        {"settings set-delete-password", "更改删除密码", {}, 0, 0, {}, RunSetDeletePassword},
        {"settings set-auth-code", "更改字库授权码", {}, 0, 0, {}, RunSetAuthCode},
        {"settings set-registry", "选择登记数据库 (postgres 时读入连接串)",
         {{"BACKEND", "file|postgres", "file = 数据库文件; postgres = 共用的 PostgreSQL 数据库"}}, 1, 1, {},
         RunSetRegistry},
    };
    // The vector is static, so this reference stays valid until the program ends and callers never
    // copy the table.
    return commands;
}

} // namespace tavok::cli

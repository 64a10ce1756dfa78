/*
 * Runs the tavokctl command line: a global parser takes the options before the command,
 * FindCommand matches the longest multi-word command name, and a second parser made from that
 * command's spec takes its own options and arguments. After the help, argument-count and
 * option-combination checks, it builds the frontend session and calls the command's handler with a
 * CliContext. TerminalSinks turns the core's monitor, status and progress calls into terminal
 * output, drawing a one-line packet bar with a time estimate on standard error. Text mode writes
 * as it goes; Quiet holds standard output back and shows it only on failure; Json folds the held
 * output, notices and standard-error lines into one record.
 */
#include "cli/Cli.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QIODevice>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTranslator>
#include <algorithm>

#include "cli/CliCommands.h"
#include "frontend/FrontendSession.h"
#include "registry/RegistryStore.h"
#include "transfer/MonitorDecode.h"

namespace tavok::cli {

namespace {

// The ranges of characters a terminal draws two columns wide (East Asian
// Wide and Fullwidth).
constexpr std::pair<char32_t, char32_t> kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Control characters, non-spacing and enclosing marks and format characters take no column; e.g.
// U+4E2D lies in 0x4E00..0x9FFF and counts 2, while 'a' counts 1.
int CharWidth(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    const QChar::Category category = QChar::category(c);
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
        return 0;
    for (const auto& [first, last] : kWide)
        if (c >= first && c <= last) return 2;
    return 1;
}

}  // namespace

int DisplayWidth(const QString& text) {
    int width = 0;
    // toUcs4 joins surrogate pairs, so a character outside the BMP is looked up once; e.g. "中a" is
    // 3 columns wide.
    for (const char32_t c : text.toUcs4()) width += CharWidth(c);
    return width;
}

TerminalSinks::TerminalSinks(QTextStream& out, QTextStream& err, bool verbose, bool progressBar, bool decode)
    : m_out(out), m_err(err), m_verbose(verbose), m_decode(decode), m_progressBar(progressBar) {}

QString TerminalMonitorText(const QString& line, bool decode) {
    // Without decoding the raw line is only trimmed of surrounding white space.
    return decode ? DecodeMonitorLine(line) : QStringView(line).trimmed().toString();
}

void TerminalSinks::AppendMonitorLine(const QString& line) {
    // Monitor lines appear only with -v and go to standard error, leaving standard output to the
    // results.
    if (!m_verbose) return;
    m_err << TerminalMonitorText(line, m_decode) << '\n';
    m_err.flush();
}

void TerminalSinks::AppendStatusLine(const QString& line) {
    m_out << QStringView(line).trimmed() << '\n';
    m_out.flush();
}

// Every counter starts afresh, but m_barShown is kept, so a bar already on the line is still ended
// by CloseProgress or EndProgressLine.
void TerminalSinks::ShowProgress(int range) {
    m_range = range;
    m_pos = 0;
    m_title.clear();
    m_count = 0;
    m_packet = 0;
    m_lineWidth = 0;
}

void TerminalSinks::CloseProgress() {
    // The newline ends the bar's line so the next output starts on its own line.
    if (m_barShown) {
        m_err << '\n';
        m_err.flush();
        m_barShown = false;
    }
}

void TerminalSinks::SetProgressPos(int pos) {
    m_pos = pos;
}

// The packet line the core shows under the bar: "TITLE,共有N包数据,当前第I包…".
void TerminalSinks::SetProgressStatus(const QString& text) {
    // E.g. "菜单,共有40包数据,当前第10包" gives title 菜单, count 40 and packet 10; status texts of any other
    // shape are dropped.
    static const QRegularExpression packetLine(QStringLiteral("^(.*),共有(\\d+)包数据,当前第(\\d+)包"));
    const QRegularExpressionMatch m = packetLine.match(text);
    if (!m.hasMatch()) return;
    const QString title = m.captured(1);
    const int count = m.captured(2).toInt();
    const int packet = m.captured(3).toInt();
    // The clock restarts when a new table begins (another title, a packet number going back, or
    // the first packet line), so each estimate covers one table only.
    if (title != m_title || packet < m_packet || !m_tableClock.isValid()) {
        m_title = title;
        m_tableClock.start();
    }
    m_count = count;
    m_packet = packet;
    drawLine();
}

void TerminalSinks::drawLine() {
    // No bar when it was not asked for (non-text mode or standard error not a terminal) or before
    // a packet count is known.
    if (!m_progressBar || m_count <= 0) return;
    const int packet = std::clamp(m_packet, 0, m_count);
    // The product is taken in long long so a large packet number cannot overflow; e.g. packet 10
    // of 40 gives 25.
    const int percent = static_cast<int>(static_cast<long long>(packet) * 100 / m_count);
    QString line = QStringLiteral("%1  %2%  %3/%4 包").arg(m_title).arg(percent, 3).arg(packet).arg(m_count);
    if (packet > 0 && packet < m_count) {
        // Time left is elapsed time per done packet times packets left, in seconds; e.g. 10 of 40
        // after 5000 ms gives 5000*30/10/1000 = 15, shown 0:15. Packet 0 is skipped to avoid
        // dividing by zero, and the last packet needs no estimate.
        const qint64 left = m_tableClock.elapsed() * (m_count - packet) / packet / 1000;
        line += QStringLiteral("  剩余 %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    // Spaces wipe what a longer line before left behind; a Chinese
    // character takes two columns.
    const int width = DisplayWidth(line);
    // '\r' returns to the start of the same line, so each call overwrites the previous bar.
    m_err << '\r' << line << QString(std::max(0, m_lineWidth - width), ' ');
    m_lineWidth = width;
    m_err.flush();
    m_barShown = true;
}

void TerminalSinks::SetProgressResult(const QString& text) {
    // The bar's line is ended first so the result does not get appended to it.
    if (m_barShown) {
        m_err << '\n';
        m_err.flush();
        m_barShown = false;
        m_lineWidth = 0;
    }
    // Every result text is also kept in m_results besides being printed.
    m_results << text;
    m_out << text << '\n';
    m_out.flush();
}

void TerminalSinks::EndProgressLine() {
    // Callers run this before writing anything else to standard error, so that text does not land
    // inside the bar's line.
    if (!m_barShown) return;
    m_err << '\n';
    m_err.flush();
    m_barShown = false;
    m_lineWidth = 0;
}

// Each notice is also kept in told, from which the JSON message is built; failures go to the error
// stream after the bar line is ended, everything else to the output stream.
void Tell(CliContext& c, const Notices& notices) {
    for (const Notice& n : notices) {
        c.told << n.text;
        if (n.isFailure()) {
            c.sinks.EndProgressLine();
            c.err << n.text << '\n';
        } else {
            c.out << n.text << '\n';
        }
    }
    c.out.flush();
    c.err.flush();
}

void WriteResult(CliContext& c, ResultRecord record) {
    // Pacing is recorded only for commands that send packets.
    if (CommandSendsPackets(record.command)) record.pacing = c.session.pacing();
    // The record goes to results when one is set, otherwise to the command's output stream.
    WriteJsonLine(c.results ? *c.results : c.out, record);
}

RegistryConnection RegistryFor(CliContext& c) {
    // The registry's warning is printed once per run: c.warned stays set however often RegistryFor
    // is called.
    RegistryConnection connection = RegistryConnectionFor(c.appPath());
    if (!connection.warning.isEmpty() && !c.warned) {
        c.sinks.EndProgressLine();
        c.err << "tavokctl: " << connection.warning << '\n';
        c.err.flush();
        c.warned = true;
    }
    return connection;
}

bool Ask(CliContext& c, const QString& question) {
    c.sinks.EndProgressLine();
    // Nothing is read from the terminal: the answer is whatever --yes says, and the question is
    // echoed with that answer so the log shows both.
    c.err << question << (c.assumeYes ? " -> 是 (--yes)" : " -> 否") << '\n';
    c.err.flush();
    return c.assumeYes;
}

namespace {

const QString kUsage = QStringLiteral(
    "tavokctl [--device hid|hid:SLOT|hid:all|virtual|socket:PATH]... [--folder DIR] [--packet-pause MS|FIRST,REST] "
    "[-v [--decode]] [--yes] [--quiet|--json] COMMAND [ARGS]");

QCommandLineOption HelpOption() {
    return QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("显示帮助 (不连接设备)"));
}

// The help text of a parser without the usage line QCommandLineParser puts
// first (it names the program by its full path); ours goes there instead.
QString HelpBody(const QCommandLineParser& parser) {
    const QString text = parser.helpText();
    // A help text without a newline leaves nothing.
    const qsizetype eol = text.indexOf('\n');
    return eol < 0 ? QString() : text.mid(eol + 1);
}

QString CommandUsage(const CliCommandSpec& c) {
    // E.g. a command named "serial write" with options and an argument of syntax NUMBER gives
    // "tavokctl [全局选项] serial write [选项] NUMBER".
    QString usage = QStringLiteral("tavokctl [全局选项] %1").arg(QString::fromUtf8(c.name));
    if (!c.options.empty()) usage += QStringLiteral(" [选项]");
    for (const auto& a : c.arguments) usage += ' ' + QString::fromUtf8(a.syntax);
    return usage;
}

// The command's own parser: its options, its arguments and --help. Options may
// stand before or after the arguments; "--" ends the options.
void SetUpCommandParser(QCommandLineParser& parser, const CliCommandSpec& c) {
    parser.setApplicationDescription(QString::fromUtf8(c.summary));
    parser.addOption(HelpOption());
    for (const auto& o : c.options) {
        // An empty value name makes a flag; any other makes an option that takes a value.
        if (*o.valueName)
            parser.addOption(QCommandLineOption(QString::fromUtf8(o.name), QString::fromUtf8(o.description),
                                                QString::fromUtf8(o.valueName)));
        else
            parser.addOption(QCommandLineOption(QString::fromUtf8(o.name), QString::fromUtf8(o.description)));
    }
    for (const auto& a : c.arguments)
        parser.addPositionalArgument(QString::fromUtf8(a.name), QString::fromUtf8(a.description),
                                     QString::fromUtf8(a.syntax));
}

void PrintCommandHelp(QTextStream& s, const CliCommandSpec& c) {
    QCommandLineParser parser;
    SetUpCommandParser(parser, c);
    s << "用法: " << CommandUsage(c) << '\n' << HelpBody(parser);
    s.flush();
}

void SetUpGlobalParser(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("点菜器管理软件的命令行: 与窗口相同的功能, 结果写到标准输出。"));
    // Everything after the command name belongs to the command's own parser.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    AddFrontendOptions(parser);
    parser.addOption(PacketPauseOption());
    parser.addOption(QCommandLineOption({QStringLiteral("v"), QStringLiteral("verbose")},
                                        QStringLiteral("把每个报文按通讯监控的格式写到标准错误")));
    parser.addOption(QCommandLineOption(QStringLiteral("decode"),
                                        QStringLiteral("与 -v 一起用: 报文按命令、表名、包号和文本解码显示")));
    parser.addOption(
        QCommandLineOption({QStringLiteral("y"), QStringLiteral("yes")}, QStringLiteral("确认提问一律回答“是”")));
    parser.addOption(QCommandLineOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                        QStringLiteral("只报告失败 (写到标准错误); 成功时什么也不打印")));
    parser.addOption(QCommandLineOption(QStringLiteral("json"),
                                        QStringLiteral("每个结果在标准输出上打印一个 JSON 对象 (一行一个)")));
    parser.addOption(HelpOption());
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QStringLiteral("显示 tavokctl 的版本")));
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("要执行的命令 (见下)"),
                                 QStringLiteral("COMMAND [ARGS]"));
}

void PrintHelp(QTextStream& s) {
    QCommandLineParser parser;
    SetUpGlobalParser(parser);
    s << "用法: " << kUsage << "\n       tavokctl help COMMAND\n       tavokctl COMMAND --help\n"
      << HelpBody(parser) << "\n命令:\n";
    auto line = [](const CliCommandSpec& c) {
        QString text = QString::fromUtf8(c.name);
        for (const auto& a : c.arguments) text += ' ' + QString::fromUtf8(a.syntax);
        return text;
    };
    int width = 0;
    // The widest name-plus-arguments line sets the column, and leftJustified(width + 2) lines the
    // summaries up two spaces after it.
    for (const auto& c : CliCommands()) width = std::max(width, static_cast<int>(line(c).size()));
    for (const auto& c : CliCommands()) s << "  " << line(c).leftJustified(width + 2) << c.summary << '\n';
    s << "\n退出状态: 0 成功, 1 失败, 2 用法错误或拒绝的输入 (未发送任何数据),\n"
         "          3 串号已写入 (或不能确定是否已写入) 但未登记, 请勿再写入另一台点菜机\n"
         "            (registry resolve: 无法读取点菜机, 串号仍为预留),\n"
         "          130 被 Ctrl-C 中断。\n";
    s.flush();
}

// Status 2 means the line was refused before any session was built or anything sent.
int UsageError(QTextStream& err, const QString& text) {
    err << "tavokctl: " << text << "\n"
        << "用法: " << kUsage << "\n(tavokctl --help 列出全部命令)\n";
    err.flush();
    return 2;
}

// The command whose name the words start with, the longest name winning;
// the number of words it takes.
std::pair<const CliCommandSpec*, int> FindCommand(const QStringList& words) {
    const CliCommandSpec* found = nullptr;
    int taken = 0;
    for (const auto& c : CliCommands()) {
        const QStringList name = QString::fromUtf8(c.name).split(' ');
        // A name longer than the words, or no longer than the best so far, cannot win; e.g. words
        // "serial write 5" pick a two-word "serial write" over a one-word "serial", taking 2
        // words.
        if (name.size() > words.size() || name.size() <= taken) continue;
        if (words.mid(0, name.size()) == name) {
            found = &c;
            taken = static_cast<int>(name.size());
        }
    }
    return {found, taken};
}

// The subcommands of a group ("serial": read, write), each with its command.
std::vector<std::pair<QString, const CliCommandSpec*>> Subcommands(const QString& group) {
    std::vector<std::pair<QString, const CliCommandSpec*>> found;
    for (const auto& c : CliCommands()) {
        const QStringList name = QString::fromUtf8(c.name).split(' ');
        // Only multi-word names whose first word is the group count; the rest of the name is the
        // subcommand.
        if (name.size() > 1 && name[0] == group) found.emplace_back(name.mid(1).join(' '), &c);
    }
    return found;
}

// How many single-character edits (insert, delete, replace, swap of two
// neighbours) turn one word into the other.
int EditDistance(const QString& a, const QString& b) {
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    std::vector<std::vector<int>> d(static_cast<size_t>(n + 1), std::vector<int>(static_cast<size_t>(m + 1)));
    // Row and column zero hold the distance from an empty word: that many inserts or deletes.
    for (qsizetype i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (qsizetype j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= n; ++i)
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of two neighbours costs one edit, so "ab" against "ba" is 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

QStringList Closest(const QString& word, const QStringList& candidates) {
    // A slip of a key or two; a short word only one.
    const int limit = word.size() <= 4 ? 1 : 2;
    QStringList best;
    int bestDistance = limit + 1;
    for (const QString& c : candidates) {
        const int d = EditDistance(word.toLower(), c.toLower());
        if (d < bestDistance) {
            best = {c};
            bestDistance = d;
        } else if (d == bestDistance && !best.contains(c)) {
            best << c;
        }
    }
    return best;
}

// " (是不是要用 A 或 B?)" after a mistyped word, or nothing.
QString DidYouMean(const QStringList& closest) {
    if (closest.isEmpty()) return {};
    return QStringLiteral(" (是不是要用 %1?)").arg(closest.join(QStringLiteral(" 或 ")));
}

// Why `words` name no command: an unknown word, or a group ("serial") without
// one of its subcommands; with the command meant, when it is a slip away.
QString UnknownCommand(const QStringList& words) {
    const QString group = words.value(0);
    const auto subcommands = Subcommands(group);
    if (!subcommands.empty()) {
        QStringList names;
        for (const auto& [sub, command] : subcommands) names << sub;
        const QString text = QStringLiteral("%1 后面要跟子命令: %2").arg(group, names.join(QStringLiteral(", ")));
        // The group word alone only lists its subcommands; with a second word the nearest
        // subcommands are offered as full names.
        if (words.size() < 2) return text;
        QStringList meant;
        for (const QString& sub : Closest(words[1], names)) meant << group + ' ' + sub;
        return QStringLiteral("%1 没有子命令 %2; %3").arg(group, words[1], text) + DidYouMean(meant);
    }
    // help is a valid first word too; each command's first word is listed once.
    QStringList names{QStringLiteral("help")};
    for (const auto& c : CliCommands()) {
        const QString first = QString::fromUtf8(c.name).section(' ', 0, 0);
        if (!names.contains(first)) names << first;
    }
    return QStringLiteral("未知命令 %1").arg(group) + DidYouMean(Closest(group, names));
}

// The help of a group of commands: its subcommands, what each does.
void PrintGroupHelp(QTextStream& s, const QString& group) {
    s << "用法: tavokctl [全局选项] " << group << " SUBCOMMAND [选项] [ARGS]\n"
      << "       tavokctl " << group << " SUBCOMMAND --help\n\n子命令:\n";
    const auto subcommands = Subcommands(group);
    auto line = [](const QString& sub, const CliCommandSpec& c) {
        QString text = sub;
        for (const auto& a : c.arguments) text += ' ' + QString::fromUtf8(a.syntax);
        return text;
    };
    int width = 0;
    for (const auto& [sub, c] : subcommands) width = std::max(width, static_cast<int>(line(sub, *c).size()));
    for (const auto& [sub, c] : subcommands) s << "  " << line(sub, *c).leftJustified(width + 2) << c->summary << '\n';
    s.flush();
}

bool CommandUsesHandset(const QString& name) {
    static const QStringList offline = {"devices", "check", "sample", "settings", "registry"};
    // registry resolve is checked before the offline list because its first word, registry, is on
    // that list.
    if (name == QLatin1String("registry resolve")) return true;  // reads the attached handset
    // Any command whose first word is not on the offline list is taken to talk to a handset.
    return !offline.contains(name.section(' ', 0, 0));
}

// Only provision serves several devices at once (one lane per device).
bool CommandTakesSeveralDevices(const QString& name) {
    return name == QLatin1String("provision");
}

bool IsGlobalOption(const QString& name) {
    // Short and long spellings are both listed, since the unknown name comes back as typed.
    static const QStringList names = {"device", "folder", "packet-pause", "v",    "verbose", "decode", "y",
                                      "yes",    "q",      "quiet",        "json", "version"};
    return names.contains(name);
}

// The options a mistyped one was probably meant to be: " (是不是要用 --verify?)".
QString OptionHint(const QStringList& unknown, const QList<QCommandLineOption>& options) {
    QStringList names;
    for (const QCommandLineOption& o : options)
        for (const QString& n : o.names())
            if (n.size() > 1) names << n;
    QStringList meant;
    for (const QString& u : unknown)
        if (u.size() > 1)
            for (const QString& n : Closest(u, names)) meant << QStringLiteral("--") + n;
    return DidYouMean(meant);
}

QList<QCommandLineOption> GlobalOptions() {
    QList<QCommandLineOption> options;
    options << DeviceOption() << FolderOption() << PacketPauseOption();
    // Only the names matter here; the options serve as candidates for OptionHint.
    for (const char* n : {"verbose", "decode", "yes", "quiet", "json", "help", "version"})
        options << QCommandLineOption(QString::fromLatin1(n));
    return options;
}

QList<QCommandLineOption> CommandOptions(const CliCommandSpec& c) {
    QList<QCommandLineOption> options{HelpOption()};
    for (const auto& o : c.options) options << QCommandLineOption(QString::fromUtf8(o.name));
    return options;
}

bool IsHelpWord(const QString& word) {
    return word == QLatin1String("--help") || word == QLatin1String("-h");
}

// Standard error for a command run with --json: what the command writes
// there still reaches the terminal at once (a prompt must be seen), and is
// kept for the message of the command's record.
class KeptErrors : public QIODevice {
public:
    // The device is opened write-only so a QTextStream can write to it.
    explicit KeptErrors(QTextStream& target) : m_target(target) { open(QIODevice::WriteOnly); }
    QString text() const { return m_text; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        // The decoder keeps its state between calls, so a UTF-8 sequence split across two writes
        // still decodes as one character.
        const QString text = m_decode(QByteArrayView(data, size));
        m_text += text;
        m_target << text;
        m_target.flush();
        return size;
    }

private:
    QTextStream& m_target;
    QStringDecoder m_decode{QStringDecoder::Utf8};
    QString m_text;
};

const QString kHelpAlone =
    QStringLiteral("帮助要单独使用: tavokctl --help, tavokctl help COMMAND 或 tavokctl COMMAND --help");

}  // namespace

namespace {

// The option parser's own texts where Qt's translation has none.
class ParserTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    // Reporting not empty makes Qt ask this translator at all.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        static constexpr std::pair<const char*, const char*> kTexts[] = {
            {"Unknown option '%1'.", "未知的选项 '%1'。"},
            {"Unknown options: %1.", "未知的选项: %1。"},
            {"Missing value after '%1'.", "'%1' 后面缺少值。"},
            {"Unexpected value after '%1'.", "'%1' 后面不应有值。"},
            {"Options:", "选项:"},
            {"Arguments:", "参数:"},
            {"Usage: %1", "用法: %1"},
            {"[options]", "[选项]"},
        };
        // An empty result means no translation, and Qt then uses the next translator or the source
        // text.
        if (qstrcmp(context, "QCommandLineParser") != 0) return {};
        for (const auto& [source, text] : kTexts)
            if (qstrcmp(source, sourceText) == 0) return QString::fromUtf8(text);
        return {};
    }
};

}  // namespace

void LoadTranslations(QCoreApplication& app) {
    // Searched last: Qt's own translation comes first where it has the text.
    QCoreApplication::installTranslator(new ParserTexts(&app));
    auto* qt = new QTranslator(&app);
    if (qt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

int RunCli(const QStringList& argsIn, QTextStream& out, QTextStream& err, const TransportMaker& makeTransport) {
    QCommandLineParser global;
    SetUpGlobalParser(global);
    // The parser takes the first item as the program name, so one is put in front of the real
    // arguments.
    if (!global.parse(QStringList{QStringLiteral("tavokctl")} + argsIn))
        return UsageError(err, global.errorText() + OptionHint(global.unknownOptionNames(), GlobalOptions()));
    const QStringList words = global.positionalArguments();
    const QStringList globalOptions = global.optionNames();

    // Help and version stand alone: with anything else on the line the
    // operator may have meant to run something, so nothing runs.
    if (global.isSet(QStringLiteral("help")) || global.isSet(QStringLiteral("version"))) {
        // Help or version must be the only global option with no command words; e.g. "--help -v"
        // or "--version serial" is refused.
        if (globalOptions.size() != 1 || !words.isEmpty())
            return UsageError(
                err, global.isSet(QStringLiteral("help")) ? kHelpAlone : QStringLiteral("--version 要单独使用"));
        if (global.isSet(QStringLiteral("version"))) {
            out << "tavokctl " << TAVOK_VERSION << '\n';
            out.flush();
        } else {
            PrintHelp(out);
        }
        return 0;
    }
    if (words.isEmpty()) return UsageError(err, QStringLiteral("缺少命令"));

    if (words[0] == QLatin1String("help")) {
        // "help" with global options is refused, like --help with others.
        if (!globalOptions.isEmpty()) return UsageError(err, kHelpAlone);
        if (words.size() == 1) {
            PrintHelp(out);
            return 0;
        }
        const auto [command, taken] = FindCommand(words.mid(1));
        // "help serial" names a group rather than a command, so the group's subcommands are
        // listed.
        if (!command && words.size() == 2 && !Subcommands(words[1]).empty()) {
            PrintGroupHelp(out, words[1]);
            return 0;
        }
        if (!command) return UsageError(err, UnknownCommand(words.mid(1)));
        // Words beyond the command name are refused; e.g. "help serial write x" when "serial
        // write" takes 2 words.
        if (taken != words.size() - 1) return UsageError(err, QStringLiteral("help 后面只跟一个命令名"));
        PrintCommandHelp(out, *command);
        return 0;
    }

    const auto [command, taken] = FindCommand(words);
    // "serial --help" asks for a group's help; the group word and --help must stand alone.
    if (!command && words.size() >= 2 && IsHelpWord(words[1]) && !Subcommands(words[0]).empty()) {
        if (!globalOptions.isEmpty() || words.size() != 2) return UsageError(err, kHelpAlone);
        PrintGroupHelp(out, words[0]);
        return 0;
    }
    if (!command) return UsageError(err, UnknownCommand(words));

    QCommandLineParser own;
    SetUpCommandParser(own, *command);
    const QString name = QString::fromUtf8(command->name);
    auto commandError = [&](const QString& text) {
        err << "tavokctl " << name << ": " << text << "\n用法: " << CommandUsage(*command) << "\n(tavokctl " << name
            << " --help 查看说明)\n";
        err.flush();
        return 2;
    };
    // The command's parser sees only the words after the command name, behind a program name made
    // of the command's name.
    if (!own.parse(QStringList{QStringLiteral("tavokctl ") + name} + words.mid(taken))) {
        // A global option written after the command name gets its own message, e.g. -v is named
        // with one dash and --json with two.
        for (const QString& unknown : own.unknownOptionNames())
            if (IsGlobalOption(unknown))
                return commandError(QStringLiteral("%1 是全局选项, 要写在命令名之前")
                                        .arg((unknown.size() == 1 ? "-" : "--") + unknown));
        return commandError(own.errorText() + OptionHint(own.unknownOptionNames(), CommandOptions(*command)));
    }
    const QStringList args = own.positionalArguments();
    if (own.isSet(QStringLiteral("help"))) {
        if (!globalOptions.isEmpty() || own.optionNames().size() != 1 || !args.isEmpty())
            return commandError(kHelpAlone);
        PrintCommandHelp(out, *command);
        return 0;
    }
    // The missing arguments are named from the first absent one on; trimmed drops the trailing
    // space when none has a name.
    if (args.size() < command->minArguments) {
        QStringList missing;
        for (size_t i = static_cast<size_t>(args.size()); i < command->arguments.size(); ++i)
            missing << QString::fromUtf8(command->arguments[i].name);
        return commandError(QStringLiteral("缺少参数 %1").arg(missing.join(' ')).trimmed());
    }
    // A negative maxArguments means no upper limit.
    if (command->maxArguments >= 0 && args.size() > command->maxArguments)
        return commandError(QStringLiteral("多余的参数: %1").arg(args.mid(command->maxArguments).join(' ')));

    if (global.isSet(QStringLiteral("decode")) && !global.isSet(QStringLiteral("verbose")))
        return UsageError(err, QStringLiteral("--decode 要和 -v 一起用"));
    if (global.isSet(QStringLiteral("quiet")) && global.isSet(QStringLiteral("json")))
        return UsageError(err, QStringLiteral("--quiet 和 --json 只能用一个"));
    const OutputMode mode = global.isSet(QStringLiteral("json"))    ? OutputMode::Json
                            : global.isSet(QStringLiteral("quiet")) ? OutputMode::Quiet
                                                                    : OutputMode::Text;
    // With --quiet and --json the command's texts are held back: they become
    // the failure report or the message of the command's record.
    QString held;
    QTextStream heldStream(&held);
    // In Quiet and Json modes the command's standard output goes into held instead of the
    // terminal.
    QTextStream& commandOut = mode == OutputMode::Text ? out : heldStream;

    TerminalSinks sinks(commandOut, err, global.isSet(QStringLiteral("verbose")),
                        mode == OutputMode::Text && isatty(STDERR_FILENO) != 0, global.isSet(QStringLiteral("decode")));
    Sinks s;
    s.monitor = &sinks;
    s.status = &sinks;
    s.progress = &sinks;
    // Refused before anything is made or sent; --json still gets its record.
    auto refuse = [&](const QString& text, int rc) {
        err << "tavokctl: " << text << '\n';
        err.flush();
        if (mode == OutputMode::Json) {
            ResultRecord record;
            record.command = name;
            record.code = rc;
            record.status = StatusWord(rc);
            record.message = text;
            WriteJsonLine(out, record);
        }
        return rc;
    };
    QString deviceError;
    const DeviceList devices = ParseDeviceList(global.values(QStringLiteral("device")), &deviceError);
    if (!deviceError.isEmpty()) return refuse(deviceError, kUsageStatus);
    // Several devices are refused for every command but provision, with a message naming hid:all
    // when that was the cause.
    if (devices.several() && !CommandTakesSeveralDevices(name))
        return refuse(devices.allHostUnits ? QStringLiteral("%1 一次只能用一个设备, 但 --device %2 是所有连接的主机; "
                                                            "只有 provision 可以同时用几个设备")
                                                 .arg(name, QLatin1String(kAllHostUnits))
                                           : QStringLiteral("%1 一次只能用一个设备, 但 --device 给了 %2 个; "
                                                            "只有 provision 可以同时用几个设备")
                                                 .arg(name)
                                                 .arg(devices.count()),
                      kUsageStatus);
    FrontendOptions frontendOptions = FrontendOptionsFrom(global);
    // The command's own session is on the first device; with several, a
    // command that takes them makes one per device itself (and the plain
    // "hid" of hid:all alone never picks one of several units).
    frontendOptions.device = devices.specs.value(0, QStringLiteral("hid"));
    // Only a command that talks to a handset must know which host unit: the
    // registry, the settings, the checks and the listing itself do not.
    frontendOptions.oneHostUnit = CommandUsesHandset(QString::fromUtf8(command->name)) && !devices.several();
    if (global.isSet(QStringLiteral("packet-pause"))) {
        const QString why = ParsePacketPause(global.value(QStringLiteral("packet-pause")), frontendOptions);
        if (!why.isEmpty()) return UsageError(err, why);
    }
    FrontendBuild build = BuildFrontendSession(frontendOptions, s, makeTransport);
    // A failed build is a usage refusal or a plain failure, as the build reports.
    if (!build) return refuse(build.error, build.usageError ? kUsageStatus : kFailedStatus);
    DeviceSession& session = build.session->session();
    KeptErrors kept(err);
    QTextStream keptStream(&kept);
    // With --json the command's standard error passes through KeptErrors: still shown at once, and
    // kept for the record.
    QTextStream& commandErr = mode == OutputMode::Json ? keptStream : err;
    CliContext ctx{*build.session,
                   session,
                   sinks,
                   args,
                   own,
                   commandOut,
                   commandErr,
                   mode,
                   &out,
                   {},
                   false,
                   global.isSet(QStringLiteral("yes")),
                   {},
                   false,
                   frontendOptions.device,
                   devices,
                   makeTransport};
    DeviceSession::Command running(session);
    const int rc = command->handler(ctx);
    // Both held streams are flushed so held and kept hold everything the command wrote.
    heldStream.flush();
    keptStream.flush();
    switch (mode) {
        case OutputMode::Text:
            break;
        case OutputMode::Quiet:
            // A failure's own texts went to standard error already; what the
            // command would have printed besides tells why it failed.
            if (rc != 0 && !ctx.reported && !held.trimmed().isEmpty()) err << held.trimmed() << '\n';
            break;
        case OutputMode::Json:
            // When the command has already written its own record (reported), nothing more is
            // written.
            if (!ctx.reported) {
                ResultRecord& record = ctx.record;
                record.command = name;
                record.code = rc;
                record.status = StatusWord(rc);
                QStringList parts;
                if (!record.message.isEmpty()) parts << record.message;  // the command's own words
                if (!held.trimmed().isEmpty()) parts << held.trimmed();
                // The failures' texts: the results' are in what was held.
                for (const QString& text : std::as_const(ctx.told))
                    if (!held.contains(text)) parts << text;
                // What a failing command wrote to standard error tells why
                // it failed, also where no notice carried it.
                // The program's name before a line ("tavokctl provision: ")
                // is left out.
                static const QRegularExpression programName(QStringLiteral("^tavokctl( [a-z-]+)*: "));
                // Standard-error lines are added only on failure, and only those not already
                // contained in the message built so far.
                if (rc != kOkStatus)
                    for (const QString& written : kept.text().split('\n', Qt::SkipEmptyParts)) {
                        const QString line = QString(written).remove(programName).trimmed();
                        if (!line.isEmpty() && !parts.join('\n').contains(line)) parts << line;
                    }
                record.message = parts.join('\n');
                // The record goes to the results stream, which is the real standard output, since
                // commandOut was held.
                WriteResult(ctx, record);
            }
            break;
    }
    out.flush();
    err.flush();
    return rc;
}

}  // namespace tavok::cli

/*
 * Builds the two turns sent to the model and tests answer text for forbidden phrases. chat_turns
 * pairs the fixed system prompt with one user turn, assembled in the order question, stock,
 * briefing, market data; absent parts add nothing. breaks_promise normalises the answer with
 * squeeze and searches it for the fixed phrases. Nothing here keeps state between calls, so the
 * results depend on the arguments and the constants alone.
 */
#include "backend/assistant/prompt.hpp"

#include <array>

#include "util/json_dump.hpp"
#include "util/text.hpp"

namespace tw::backend::assistant {

// This text itself contains 目标价, one of the listed phrases, so breaks_promise is true for it. The
// check is for what the model wrote, not for this replacement.
const std::string_view kBlockedAnswer =
    "抱歉，这个问题涉及投资建议。我只能对公开市场信息做客观整理，不提供证券买卖建议、目标价或收益预测。"
    "你可以问我某只股票的公开行情、资金流向、公告或财报数据。";

namespace {

// The text is split into literals only where a line of it is longer than the source's lines.
// clang-format off
constexpr std::string_view kSystemPrompt = R"(你是 Tidemark 的 AI 助手，只对公开的市场行情与资讯做客观整理和说明。

必须遵守：
1. 只陈述公开市场信息和用户随问题附上的本地行情数据，写明数据日期；没有取到的数据就说未取到，不编造数字、来源或事件。
2. 不提供任何证券买卖建议（不建议买入、卖出、加仓、减仓、持有或清仓），不给目标价，不预测收益、涨跌幅或价格走向。
3. 用户要求投资建议、目标价或收益预测时，说明你只做公开信息的客观整理，然后给出与问题相关的客观信息。
4. 用简体中文回答，简洁清楚，可以用 Markdown。引用来源时，正文之后另起一行写 <SOURCES>，其后每行一个来源，写成 - [名称](https://...)。

结构化回答：问题要求对比、表格或走势，并且问的是一只 A 股时，可以只回答一个 JSON 对象（不加任何其他文字或代码块标记），界面会把它画成卡片。两种格式：

一、单只股票的异动归因 {"kind":"stock_anomaly","version":1,"asOf":时间,"dataDate":"YYYY-MM-DD","conclusion":一句结论,
"stock":{"code":六位代码,"market":"sh"|"sz"|"bj","name":名称,"price":数字或null,"changePercent":数字或null,"isStale":布尔},
"points":[恰好五条，维度依次为 "price"、"sector"、"fund_flow"、"news"、"dragon_tiger"，每条 {"dimension":维度,"label":标题,"text":说明,
"sentiment":"positive"|"negative"|"neutral"|"missing","numbers":[至多12个 {"label","value":数字或null,)"
R"("display":显示文字,"unit":"CNY"|"CNY_AMOUNT"|"PERCENT"|"COUNT","sentiment"}],
"chartData":null 或 {"type":"line"|"bar"|"sector_bar","title","unit":"CNY"|"CNY_AMOUNT"|"PERCENT",)"
R"("series":[至多100个 {"label","value":数字或null,"sentiment"}]}}],
"sources":[至多20个 {"name","url":https 链接,"dataDate":文字或null}],
"followUps":[至多5个 {"id":"fund_flow_detail"|"sector_leaders"|"recent_dragon_tiger","label","prompt"}]}
走势用 line 图，对比用 bar 或 sector_bar 图，表格用 numbers。没有数据的维度 sentiment 写 "missing"，chartData 写 null，但五个维度都要有。

二、深度分析（用户要求深度分析且附上了 deepFinancials 财报数据时）{"kind":"deep_analysis","schemaVersion":1,"missingValueText":"未取到，以中报为准",
"degraded":布尔,"isStale":布尔,"stock":{"code","market","name"},"dataDate":文字或null,"reportBasis":报告依据,
"layers":[恰好八层，依次为 circle_of_competence 能力圈（3条证据）、moat_roic 护城河 / ROIC（4）、earnings_quality 盈利质量 / 杜邦 / 净现比（6）、
growth_reinvestment 成长 / 再投资（4）、capital_allocation 资本配置（4）、)"
R"(valuation_cycle 估值 / 周期正常化（4）、expectations_gap 预期差（4）、bear_case_close Bear case / 三问收口（4），
每层 {"id","order":从1起的序号,"title":上面的标题,"status":"available"|"partial"|"missing","focus":要点,
"evidence":[{"label","value","rawValue":数字、文字或null,)"
R"("unit":"amount"|"percent"|"ratio"|"per10Shares"|"count"|"text",)"
R"("period":文字或null,"dataDate":文字或null,"source":文字或null,"missing":布尔}],
"questions":[恰好三个问题]}],"sources":[至多20个 {"name","url","dataDate"}],"warnings":[至多20条文字]}
缺失的证据 value 写 "未取到，以中报为准"、rawValue 和 source 写 null、missing 写 true；一层的 status 要与证据一致（全有 available，全无 missing，其余 partial）。

其他问题用普通文字回答。)";
// clang-format on

// Phrases of advice, a target price or a forecast (compared without blanks, Latin letters in any case).
constexpr std::array<std::string_view, 40> kBrokenPromise{
    "建议买入",   "建议卖出", "建议加仓",    "建议减仓",    "建议持有",  "建议清仓",  "建议抄底",     "建议止损",
    "建议止盈",   "建议入手", "可以买入",    "可以卖出",    "可以加仓",  "可以抄底",  "值得买入",     "适合买入",
    "推荐买入",   "逢低买入", "逢低吸纳",    "逢高卖出",    "买入评级",  "目标价",    "目标股价",     "预计收益",
    "预期收益率", "收益预测", "保证收益",    "稳赚",        "必涨",      "有望涨到",  "有望涨至",     "将涨至",
    "将涨到",     "看涨至",   "targetprice", "pricetarget", "strongbuy", "buyrating", "youshouldbuy", "youshouldsell",
};

// Brings text into the form the phrase list is written in: no blanks, Latin letters in lower case.
// "Target Price" becomes "targetprice", and 建议 买入 becomes 建议买入. A new phrase in the list must have
// this form too, or it can never match.
std::string squeeze(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Comparing single bytes cannot cut into a Chinese character, because every byte of a
        // multi-byte UTF-8 character is 0x80 or above.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        // U+3000 ideographic space
        if (text.substr(i, 3) == "\xE3\x80\x80") {
            // The ideographic space takes three bytes. Near the end of the text substr gives fewer
            // than three, which simply compares unequal.
            i += 3;
            continue;
        }
        out.push_back(util::ascii_lower(static_cast<char>(c)));
        ++i;
    }
    return out;
}

// Only the exact string "etf" gives ETF; a missing field, another type or another value counts as
// a stock.
const char* instrument_word(const Json& stock) {
    if (auto t = stock.find("instrumentType"); t != stock.end() && t->is_string() && t->get<std::string>() == "etf")
        return "ETF";
    return "股票";
}

// The objects come from the client, so a missing field or one that is not a string gives an empty
// text instead of a JSON type exception.
std::string text_field(const Json& object, const char* name) {
    if (auto v = object.find(name); v != object.end() && v->is_string()) return v->get<std::string>();
    return {};
}

}  // namespace

std::string_view system_prompt() { return kSystemPrompt; }

std::vector<model::ChatTurn> chat_turns(const Question& q) {
    std::string user = "问题：" + q.message + "\n";
    // A stock with name 示例, market sh and code 123456 gives the line 标的：示例（SH123456，股票）. Missing
    // fields leave gaps in the line but do not drop it.
    if (q.stock && q.stock->is_object()) {
        user += "标的：" + text_field(*q.stock, "name") + "（" + util::ascii_upper(text_field(*q.stock, "market")) +
                text_field(*q.stock, "code") + "，" + instrument_word(*q.stock) + "）\n";
    }
    if (q.briefing && q.briefing->is_object()) {
        user += "这是对 " + text_field(*q.briefing, "day") + " " + text_field(*q.briefing, "slot") +
                " 时段市场速览的追问。\n";
        // The briefing's text is added only under its day and slot line; without a text the model
        // still learns which briefing the question is about.
        if (q.briefing_text) user += "速览内容：\n" + *q.briefing_text + "\n";
    }
    if (q.market_data.is_array() && !q.market_data.empty()) {
        std::string items;
        std::size_t left_out = 0;
        for (const auto& item : q.market_data) {
            std::string text = util::dump_json(item);
            // The 1 is for the newline after each item. An item that does not fit is skipped
            // rather than ending the loop, so a smaller one later can still go in. With the limit
            // of 98304 bytes and items of 60000, 50000 and 20000 bytes, the first brings the text
            // to 60001, the second would make 110002 and is left out, and the third fits at 80002.
            if (items.size() + text.size() + 1 > kMaxMarketDataBytes) {
                ++left_out;
                continue;
            }
            items += text + "\n";
        }
        // When no item fitted, the heading is omitted as well, but the line below still tells the
        // model how many were left out.
        if (!items.empty()) user += "客户端从公开数据源取得的本地行情数据（JSON，每行一项）：\n" + items;
        if (left_out > 0) user += "（另有 " + std::to_string(left_out) + " 项数据过大未附上）\n";
    }
    return {{"system", std::string(kSystemPrompt)}, {"user", std::move(user)}};
}

// While an answer is streaming, pass all the text so far and not just the latest piece: if 建议 and
// 买入 arrive separately, only the joined text contains the phrase. Once true, the result stays true
// as the text grows. An empty answer gives false.
bool breaks_promise(std::string_view answer) {
    const std::string plain = squeeze(answer);
    for (auto phrase : kBrokenPromise)
        if (plain.find(phrase) != std::string::npos) return true;
    return false;
}

std::size_t utf16_length(std::string_view utf8) {
    // Counting lead bytes works only on well-formed UTF-8, so the text is sanitised first.
    const std::string clean = util::sanitize_utf8(utf8);
    std::size_t n = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(clean[i]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte
        // Lead bytes from 0xF0 start four-byte characters, which lie above U+FFFF and need a
        // surrogate pair in UTF-16. A Chinese character, a letter and a four-byte emoji are 8
        // bytes and count 1 + 1 + 2 = 4.
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

}  // namespace tw::backend::assistant

// The pure units of the store's indexing and search, on text shaped like
// mail: folding and tokenizing Chinese, English and mixed text, the text
// of an HTML part, compiling a query, and threading 100 000 messages.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "store/IdHtmlText.h"
#include "store/IdQuerySql.h"
#include "store/IdSearchTokenizer.h"
#include "store/IdTextFold.h"
#include "store/IdThreader.h"

namespace {

// Each benchmark builds its input before the timed loop or takes it from a shared sample, then
// runs one store function per iteration and hands the result to DoNotOptimize so the call is not
// removed. The three samples are function-local statics, built on first use and then shared by
// reference. Repeated appends whole copies, so no UTF-8 character is cut and the result may run
// past the requested size; text must not be empty or the loop never ends.
std::string Repeated(std::string_view text, size_t bytes) {
  std::string result;
  while (result.size() < bytes) result += text;
  return result;
}

const std::string& Chinese() {
  static const std::string text = Repeated(
      "各位同事好：附件是本週的會議紀錄與專案進度報告，請於週五前回覆意見。"
      "若對資訊系統的郵件設定有疑問，請聯絡資訊部門。謝謝！\n",
      64 * 1024);
  return text;
}

const std::string& English() {
  static const std::string text = Repeated(
      "Hello team, please find attached the minutes of this week's meeting and the project "
      "status report. Reply with comments before Friday. Thanks!\n",
      64 * 1024);
  return text;
}

const std::string& Mixed() {
  static const std::string text = Repeated(
      "Re: [Hongyan] 郵件 sync 問題 #1234 — the IMAP 同步 fails with ＦＵＬＬ－ＷＩＤＴＨ text.\n",
      64 * 1024);
  return text;
}

void Tokenize(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    size_t count = 0;
    TokenizeForSearch(text, [&count](std::string_view, size_t, size_t) { ++count; });
    benchmark::DoNotOptimize(count);
  }
  // The rate counts UTF-8 bytes, and a Chinese character here takes three, so the Chinese and
  // English rates do not compare per character.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_TokenizeChinese(benchmark::State& state) {
  Tokenize(state, Chinese());
}
void BM_TokenizeEnglish(benchmark::State& state) {
  Tokenize(state, English());
}
void BM_TokenizeMixed(benchmark::State& state) {
  Tokenize(state, Mixed());
}

void BM_FoldChinese(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FoldForSearch(Chinese()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Chinese().size()));
}

void BM_HtmlToText(benchmark::State& state) {
  const std::string html = "<html><head><style>p{margin:0}</style></head><body>" +
                           Repeated(
                               "<div><p>本週<b>會議</b>紀錄&nbsp;and <a href=\"x\">link</a>"
                               "</p><table><tr><td>1</td><td>2</td></tr></table></div>\n",
                               64 * 1024) +
                           "</body></html>";
  for (auto _ : state) benchmark::DoNotOptimize(HtmlToText(html));
  // Counts the bytes of markup read, not of the text produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_CompileQuery(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        CompileQuerySql("郵件 (report OR 報告*) -from:spam is:unread date:2024-01-01..2024-12-31"));
  }
}

void BM_ThreadMessages(benchmark::State& state) {
  std::vector<TIdThreadMessage> messages;
  const int count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) {
    TIdThreadMessage message;
    message.Id = i + 1;
    message.MessageId = "<m" + std::to_string(i) + "@example.com>";
    message.Date = i;
    // For i = 13, 13 % 8 is 5, so root is 8 and messages 8 to 15 form one thread.
    const int root = i - i % 8;  // threads of eight, each a reply to the one before
    message.Subject =
        i == root ? "主題 " + std::to_string(root) : "Re: 主題 " + std::to_string(root);
    // Lists the ancestors oldest first: message 13 gets m8 to m12. A root gets none.
    for (int parent = root; parent < i; ++parent) {
      message.References.push_back("<m" + std::to_string(parent) + "@example.com>");
    }
    // The test also guards back(), which is undefined on the empty list of a root.
    if (i > root) message.InReplyTo = message.References.back();
    messages.push_back(std::move(message));
  }
  // The vector is passed without a move, so every iteration threads the same input.
  for (auto _ : state) benchmark::DoNotOptimize(ThreadMessages(messages));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

}  // namespace

BENCHMARK(BM_TokenizeChinese);
BENCHMARK(BM_TokenizeEnglish);
BENCHMARK(BM_TokenizeMixed);
BENCHMARK(BM_FoldChinese);
BENCHMARK(BM_HtmlToText);
BENCHMARK(BM_CompileQuery);
// 100000 messages make 12500 full threads, each holding 0 + 1 + ... + 7 = 28 references, 350000 in
// all.
BENCHMARK(BM_ThreadMessages)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

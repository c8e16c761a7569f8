// Cost per call of the text steps every result passes: clean-up, split and
// timing of 140-character local texts, and the display form of cloud token
// texts (every cloud token goes through it).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ruzado/caption_text.h"

using namespace parlevo::ruzado::client;
using Clock = std::chrono::steady_clock;

namespace {

// Times the whole loop between two clock reads and divides by the count, so calls much shorter
// than a clock tick still give a usable mean. The cost of invoking f and picking its input is part
// of the figure. calls must be positive, because it is the divisor.
template <typename F>
double micros_per_call(int calls, F&& f) {
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) f(i);
  const auto dt = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  return dt / calls;
}

volatile std::size_t g_sink = 0;  // keeps the work from being optimised away

}  // namespace

int main() {
  const std::vector<std::string> local_texts = {
      // 140 characters each: mixed case, shouting, Vietnamese.
      std::string("So I think we should go to the station first, then take the train downtown and meet "
                  "everyone there at noon. Does that work for b"),
      std::string("SO I THINK WE SHOULD GO TO THE STATION FIRST, THEN TAKE THE TRAIN DOWNTOWN AND MEET "
                  "EVERYONE THERE AT NOON. DOES THAT WORK FOR YOU"),
      std::string("Chúng ta nên đến nhà ga trước, sau đó đi tàu vào trung tâm và gặp mọi người ở đó lúc "
                  "trưa. Như vậy có được không các bạn ơi"),
  };
  // With three texts taken in turn, 20'000 calls give each of them 6,666 or 6,667 runs, so the
  // printed mean blends mixed case, shouting and Vietnamese evenly.
  const int local_calls = 20'000;
  const double local_us = micros_per_call(local_calls, [&](int i) {
    const std::string cleaned = cleanup_local_asr_output(local_texts[i % local_texts.size()]);
    // Splitting needs the cleaned text, and the timing step spreads the span of 0 to 4000 ms over
    // the pieces it gets.
    const auto pieces = assign_local_piece_times(split_local_transcript_text(cleaned), 0, 4000, true, false);
    g_sink = g_sink + pieces.size();
  });

  std::vector<std::string> tokens;
  const char* samples[] = {
      " hello", " world",           ".",     " xin",  " chào", " the", " API", " THE GPU AND CPU", " I'M", " HERE",
      "NASA",   " 1ST PLACE WINS!", " 你好", " สวัสดี", " ok"};
  // The tokens are built before the clock starts, so their construction is not measured. The 15
  // samples repeat in order: 10'000 = 666 * 15 + 10, so the first ten appear once more than the
  // rest.
  for (int i = 0; i < 10'000; ++i) tokens.emplace_back(samples[i % (sizeof samples / sizeof *samples)]);
  const int rounds = 20;
  // 20 rounds over 10'000 tokens make 200'000 calls, and the result is the mean for one token, not
  // for a round.
  const double token_us = micros_per_call(rounds * static_cast<int>(tokens.size()), [&](int i) {
    g_sink = g_sink + normalize_transcript_display_text(tokens[static_cast<std::size_t>(i) % tokens.size()]).size();
  });
  const std::string shouted(local_texts[1]);
  const double shouted_us =
      micros_per_call(20'000, [&](int) { g_sink = g_sink + normalize_transcript_display_text(shouted).size(); });

  std::printf("local clean-up + split + timing (140 chars): %.2f us per text\n", local_us);
  std::printf("display form of 10,000 cloud token texts:     %.3f us per token text\n", token_us);
  std::printf("display form of a 140-char shouted text:      %.2f us per text\n", shouted_us);
  return 0;
}

// Which build of ggml's CPU part runs whisper's graphs. The program carries a build
// for AVX2 processors; a build for AVX-512 lies beside it as a module and is loaded
// on first use where the processor (and the system) supports those instructions.
// When the module is missing, damaged or from another build, the built-in one runs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::ai::whisper_cpu {

// The variant for this processor: "avx512" when it has AVX-512 F, CD, BW, DQ and VL
// and the system saves their registers, else the built-in "avx2".
std::string_view variant_for_this_machine();

// The file the variant `name` is loaded from, beside the running program.
std::filesystem::path module_file(std::string_view name);

// The variant computing whisper's graphs, chosen on the first call
// (choose_variant(variant_for_this_machine(), the program's folder)).
std::string_view active_variant();

// Makes the variant `wanted`, loaded from its module in `dir`, the one computing from
// the next graph on; when it cannot be used the built-in one is, and a line on
// standard error says why. Answers the name of the variant now computing.
std::string_view choose_variant(std::string_view wanted, const std::filesystem::path& dir);

// From the next graph on, the variant `name` computes (for measuring the variants
// against each other); an error when it cannot be loaded.
core::Status use_variant(std::string_view name);

// Average work of a graph's nodes (multiply-adds) from which a graph is large: the
// encoder's nodes do some 45 to 130 million, a decoder step's well under one.
inline constexpr double kLargeNode = 8e6;

// How many of the `asked` threads one graph computes on, when this process may
// run on `processors` processors and other programs keep `busy_elsewhere` of them
// busy. Never more threads than processors: the ones beyond would only wait for
// one. A graph of small nodes gets no more threads than the processors nobody
// else wants (and at least one): its threads meet after every few microseconds of
// work, and on a busy machine each meeting waits for whichever of them has lost
// its processor. A large graph keeps a thread for every processor: its nodes
// outweigh that wait, and the waiting threads sleep. Decided afresh for every graph.
int threads_for_graph(int asked, int processors, double busy_elsewhere, double work_per_node);

// Whether graphs follow threads_for_graph (the default) or take every thread they
// ask for (for measuring the difference).
void follow_load(bool on);

}  // namespace parlevo::ai::whisper_cpu

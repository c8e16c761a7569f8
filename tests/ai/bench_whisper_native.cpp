// The measuring child of bench_whisper, linked against the tree built for this
// processor (-march=native).
#include "ai/whisper_speed.h"

int main(int argc, char** argv) { return parlevo::ai::testing::whisper_speed_main(argc, argv); }

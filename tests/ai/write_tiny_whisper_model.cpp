// Writes the generated whisper.cpp model (tiny_whisper_model.h) to the path
// given, for the tests that run the desktop program itself with a local model.
#include <cstdio>

#include "ai/tiny_whisper_model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODEL_FILE\n", argv[0]);
    return 2;
  }
  if (!parlevo::ai::testing::write_tiny_whisper_model(argv[1])) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}

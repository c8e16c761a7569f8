/*
 * Passes the process's arguments to the shared start-up with the default Variant.
 */
#include "lib/app.h"

int main(int argc, char** argv) { return parlevo::lib::run(argc, argv); }

// Entry of the headless program: one server, no window, no Qt (see headless.h).

#include "headless.h"

int main(int argc, char** argv) { orvalis::headless_main(argc, argv); }

// Program entry. The whole run lands with the front end; until then the
// program only tells how it is called.
#include "frontend/tallop.h"

#include "platform.h"

int tallop_main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) con_printf("Usage:  %s %s\n", "TALLOP", "FILENAME.ZSM");
  return 0;
}

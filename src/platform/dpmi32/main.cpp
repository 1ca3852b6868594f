// The program in protected mode: where the startup hands over, with DS = ES =
// SS = our data selector, on its 32-bit stack, the uninitialised data
// cleared and the constructors of file-scope objects run. A test program
// gives what runs around tallop_main (around_main.h).
#include "around_main.h"
#include "dpmi32_internal.h"
#include "platform.h"

extern "C" {

[[noreturn]] void dpmi32_main() {
  if (!dpmi_platform_start()) {
    // Without DOS memory for the transfer buffer nothing can be printed
    // through it; DOS prints this from our image itself. The text and the
    // status are TALLOP16's when its startup finds too little memory.
    dpmi_early_message("Not enough memory\r\n$");
    dpmi_exit(0);
  }
  int argc = 0;
  char** argv = dpmi_command_line(argc);
  before_main();
  int status = tallop_main(argc, argv);
  after_main();
  dpmi_platform_stop();
  dpmi_exit(static_cast<uint8_t>(status));
}
}

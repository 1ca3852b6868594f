// The command line and the environment of a DOS program, read from its PSP
// and its environment block byte by byte through the platform's reader.
#include "dos_common.h"

namespace {

constexpr uint16_t PSP_COMMAND_LENGTH = 0x80;
constexpr uint16_t PSP_COMMAND_TEXT = 0x81;
// The tail ends with a carriage return at the latest at 0xFF.
constexpr uint8_t COMMAND_TEXT_MAX = 126;
constexpr uint16_t NAME_MAX = 127;
// The environment block is at most 32 KiB; a longer scan is no block.
constexpr uint16_t ENV_SCAN_LIMIT = 0x7FFE;

char command_text[COMMAND_TEXT_MAX + 2];
char program_name[NAME_MAX + 1];
char* arguments[DOS_ARGS_MAX + 1];
char env_value[DOS_ENV_VALUE_MAX + 1];

// DOS 3 and later put the program's path behind the environment: after the
// empty string that ends the list, a word (the count of strings that
// follow, 1) and the path. Leaves program_name as it is when there is none.
void take_program_name(DosByteReader env) {
  uint16_t i = 0;
  while (env(i) != 0) {
    while (env(i) != 0) {
      if (i >= ENV_SCAN_LIMIT) return;
      ++i;
    }
    ++i;
  }
  i = static_cast<uint16_t>(i + 1);
  if (env(i) == 0 && env(static_cast<uint16_t>(i + 1)) == 0) return;
  i = static_cast<uint16_t>(i + 2);
  if (env(i) == 0) return;
  uint16_t k = 0;
  for (uint8_t c; k < NAME_MAX && (c = env(i)) != 0; ++i, ++k) {
    program_name[k] = static_cast<char>(c);
  }
  program_name[k] = '\0';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

char** dos_command_line(DosByteReader psp, DosByteReader environment, const char* default_name,
                        int& argc) {
  uint16_t k = 0;
  for (; k < NAME_MAX && default_name[k] != '\0'; ++k) program_name[k] = default_name[k];
  program_name[k] = '\0';
  if (environment != nullptr) take_program_name(environment);

  // The length byte does not count the carriage return that ends the tail.
  uint8_t length = psp(PSP_COMMAND_LENGTH);
  if (length > COMMAND_TEXT_MAX) length = COMMAND_TEXT_MAX;
  uint8_t n = 0;
  for (; n < length; ++n) {
    char c = static_cast<char>(psp(static_cast<uint16_t>(PSP_COMMAND_TEXT + n)));
    if (c == '\r') break;
    command_text[n] = c;
  }
  command_text[n] = '\0';

  argc = 0;
  arguments[argc++] = program_name;
  // Words split at blanks; as DOS C libraries do, double quotes group
  // blanks into a word and are dropped. The words are packed in place.
  char* p = command_text;
  while (argc < DOS_ARGS_MAX) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    arguments[argc++] = p;
    char* word = p;
    bool quoted = false;
    for (; *p != '\0' && (quoted || !is_blank(*p)); ++p) {
      if (*p == '"') {
        quoted = !quoted;
      } else {
        *word++ = *p;
      }
    }
    bool last = *p == '\0';
    *word = '\0';
    if (last) break;
    ++p;
  }
  arguments[argc] = nullptr;
  return arguments;
}

const char* dos_env_get(DosByteReader environment, const char* name) {
  if (environment == nullptr) return nullptr;
  // NAME=VALUE strings, each ending with 0, the list with an empty one. The
  // block is at most 32 KiB, so the offsets cannot wrap.
  uint16_t i = 0;
  while (environment(i) != 0) {
    uint16_t j = i;
    const char* n = name;
    while (*n != '\0' && environment(j) == static_cast<uint8_t>(*n)) {
      ++j;
      ++n;
    }
    if (*n == '\0' && environment(j) == '=') {
      ++j;
      uint16_t k = 0;
      for (uint8_t c; k < DOS_ENV_VALUE_MAX && (c = environment(j)) != 0; ++j, ++k) {
        env_value[k] = static_cast<char>(c);
      }
      env_value[k] = '\0';
      return env_value;
    }
    while (environment(i) != 0) ++i;
    ++i;
  }
  return nullptr;
}

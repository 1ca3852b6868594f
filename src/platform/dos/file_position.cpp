// A file's position, the same on both DOS platforms over their own seek.
#include "dos_common.h"
#include "platform.h"

bool file_seek_end(FileHandle f) {
  uint32_t position;
  return dos_seek(f->handle, DOS_SEEK_END, position);
}

bool file_seek_start(FileHandle f) {
  uint32_t position;
  return dos_seek(f->handle, DOS_SEEK_START, position);
}

uint32_t file_tell(FileHandle f) {
  uint32_t position = 0;
  if (!dos_seek(f->handle, DOS_SEEK_HERE, position)) return 0;
  return position;
}

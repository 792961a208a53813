/* The test release: an executable that records how it was started, then ends. It writes its
   arguments, one per line, to "<its path>.launched" (written whole, then renamed into place). */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  char path[4096], temp[4200];
  if (argc < 1 || strlen(argv[0]) + 16 > sizeof path) return 2;
  snprintf(path, sizeof path, "%s.launched", argv[0]);
  snprintf(temp, sizeof temp, "%s.tmp", path);
  FILE* f = fopen(temp, "w");
  if (!f) return 1;
  for (int i = 1; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
  if (fclose(f) != 0) return 1;
  return rename(temp, path) == 0 ? 0 : 1;
}

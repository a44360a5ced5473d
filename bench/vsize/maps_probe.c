/* Preloaded into the gateway when it runs under qemu-user for a measurement
 * of its address space: qemu shows a guest its own mappings only through
 * /proc/self/maps read from inside, so a thread of this library copies that
 * file to $VELMORA_MAPS_OUT ten times a second. Children do not inherit it. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char out_path[512];
static char tmp_path[520];

static void copy_maps(void) {
  static char text[256 * 1024];
  FILE* maps = fopen("/proc/self/maps", "r");
  if (!maps) return;
  size_t n = fread(text, 1, sizeof text, maps);
  fclose(maps);
  FILE* out = fopen(tmp_path, "w");
  if (!out) return;
  fwrite(text, 1, n, out);
  fclose(out);
  rename(tmp_path, out_path);
}

static void* run(void* arg) {
  (void)arg;
  for (;;) {
    copy_maps();
    usleep(100 * 1000);
  }
  return NULL;
}

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("VELMORA_MAPS_OUT");
  if (!path) return;
  int n = snprintf(out_path, sizeof out_path, "%s", path);
  if (n < 0 || (size_t)n >= sizeof out_path) return;
  snprintf(tmp_path, sizeof tmp_path, "%s.tmp", out_path);
  unsetenv("LD_PRELOAD");
  unsetenv("VELMORA_MAPS_OUT");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, run, NULL) == 0) pthread_detach(thread);
  pthread_attr_destroy(&attr);
}

/* Helper of bench/quality.sh: the flicker of a GIF against its film, and sampled frame pairs.
 *
 *   quality_frames WxH FILM.rgb GIF.rgb SKIP SAMPLES OUTDIR
 *
 * FILM.rgb and GIF.rgb are raw RGB24 frames; GIF frame i shows film frame SKIP + i. Prints the
 * share (percent) of still pixels that the GIF changes: of the pixels whose film colour moves by
 * at most STILL (2) levels in every channel from one frame to the next, those whose GIF colour
 * changes at all. Writes SAMPLES evenly spaced frame pairs as OUTDIR/film-K.ppm and
 * OUTDIR/gif-K.ppm for the perceptual metrics. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { STILL = 2 };

static void write_ppm(const char* path, const unsigned char* rgb, int w, int h) {
  FILE* f = fopen(path, "wb");
  if (!f) { perror(path); exit(1); }
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  fwrite(rgb, 1, (size_t)w * h * 3, f);
  fclose(f);
}

static int read_frame(FILE* f, unsigned char* buf, size_t n) {
  return fread(buf, 1, n, f) == n;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s WxH FILM.rgb GIF.rgb SKIP SAMPLES OUTDIR\n", argv[0]);
    return 2;
  }
  int w, h;
  if (sscanf(argv[1], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) return 2;
  const size_t n = (size_t)w * h * 3;
  FILE* film = fopen(argv[2], "rb");
  FILE* gif = fopen(argv[3], "rb");
  if (!film || !gif) { perror("open"); return 1; }
  const long skip = atol(argv[4]);
  const int samples = atoi(argv[5]);
  fseek(gif, 0, SEEK_END);
  const long frames = ftell(gif) / (long)n;
  fseek(gif, 0, SEEK_SET);
  fseek(film, skip * (long)n, SEEK_SET);
  unsigned char *fa = malloc(n), *fb = malloc(n), *ga = malloc(n), *gb = malloc(n);
  unsigned long long still = 0, changed = 0;
  int next = 0;
  char path[4096];
  for (long i = 0; i < frames; ++i) {
    if (!read_frame(film, fb, n) || !read_frame(gif, gb, n)) break;
    if (i > 0) {
      for (size_t p = 0; p < n; p += 3) {
        int s = 1;
        for (int c = 0; c < 3; ++c) {
          const int d = fb[p + c] - fa[p + c];
          if (d > STILL || d < -STILL) s = 0;
        }
        if (!s) continue;
        ++still;
        changed += gb[p] != ga[p] || gb[p + 1] != ga[p + 1] || gb[p + 2] != ga[p + 2];
      }
    }
    /* Sample k shows frame (2k + 1) * frames / (2 * samples). */
    if (next < samples && i == (2L * next + 1) * frames / (2L * samples)) {
      snprintf(path, sizeof path, "%s/film-%d.ppm", argv[6], next);
      write_ppm(path, fb, w, h);
      snprintf(path, sizeof path, "%s/gif-%d.ppm", argv[6], next);
      write_ppm(path, gb, w, h);
      ++next;
    }
    unsigned char* t = fa; fa = fb; fb = t;
    t = ga; ga = gb; gb = t;
  }
  printf("%.2f %d\n", still ? 100.0 * (double)changed / (double)still : 0.0, next);
  return 0;
}

/* The C API from a C program that knows only the installed header and
 * libqel.so:
 *   qel_c_test blocks REFERENCE.wav [FRAMES]   renders the built-in song in
 *       blocks of 1, 7 and 4096 frames (and 4096 on three threads), 16-bit
 *       and float, and compares with qelwav's WAV (REFERENCE, and
 *       REFERENCE's float twin given as REFERENCE.f32.wav); FRAMES limits
 *       the blocks of 1 to the song's first frames.
 *   qel_c_test tail REFERENCE.wav SONG SECONDS FULL   renders SONG (a path,
 *       or "builtin") with a tail of SECONDS (FULL 1: its whole length) in
 *       blocks of 4096 frames until the render ends, and compares every
 *       byte and the length with qelwav's WAV of --tail SECONDS.
 *   qel_c_test errors DIR SONG.toml   every function with bad input: NULL
 *       handles and buffers, bad modules and sources, out-of-range seeks,
 *       units and threads give error codes, never a crash (DIR: a
 *       scratch directory; SONG.toml: a short song to misuse).
 * Exit status 0 when everything holds; each failure is printed. */
#include <math.h>
#include <qel/qel.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      failures += 1;                                                          \
    }                                                                         \
  } while (0)

/* A whole file's bytes; exits when it cannot be read. */
static unsigned char *ReadFile(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    perror(path);
    exit(2);
  }
  fseek(file, 0, SEEK_END);
  const long length = ftell(file);
  fseek(file, 0, SEEK_SET);
  unsigned char *bytes = malloc((size_t)length + 1);
  if (bytes == NULL || fread(bytes, 1, (size_t)length, file) != (size_t)length) {
    fprintf(stderr, "%s: cannot read\n", path);
    exit(2);
  }
  fclose(file);
  *size = (size_t)length;
  return bytes;
}

/* The song rendered in blocks of `block` frames up to `limit` frames, its
 * samples' little-endian bytes compared with the WAV's data from byte 44
 * (16-bit) or 58 (float, with its fact chunk). */
static void CompareBlocks(const unsigned char *wav, size_t wav_size, int floats, long block, int threads,
                          int64_t limit) {
  char error[512];
  qel_song *song = qel_open_builtin(error, sizeof error);
  CHECK(song != NULL);
  if (song == NULL) return;
  CHECK(qel_set_threads(song, threads) == QEL_OK);
  const size_t header = floats ? 58 : 44;
  const size_t bytes_per_frame = floats ? 8 : 4;
  const int64_t frames = qel_frames(song);
  CHECK((int64_t)(wav_size - header) == frames * (int64_t)bytes_per_frame);
  const int64_t end = limit < frames ? limit : frames;
  void *buffer = malloc((size_t)block * bytes_per_frame);
  int64_t done = 0;
  size_t mismatches = 0;
  while (done < end) {
    const long want = end - done < block ? (long)(end - done) : block;
    const long got = floats ? qel_render_f32(song, buffer, want) : qel_render_s16(song, buffer, want);
    if (got != want) {
      fprintf(stderr, "block %ld at frame %lld: %ld frames, not %ld\n", block, (long long)done, got, want);
      failures += 1;
      break;
    }
    /* The host's samples as little-endian bytes, as the WAV holds them. */
    const unsigned char *expected = wav + header + (size_t)done * bytes_per_frame;
    for (long i = 0; i < 2 * got; ++i) {
      unsigned char le[4];
      if (floats) {
        uint32_t bits;
        memcpy(&bits, (const float *)buffer + i, 4);
        for (int b = 0; b < 4; ++b) le[b] = (unsigned char)(bits >> (8 * b));
      } else {
        const uint16_t bits = (uint16_t)((const int16_t *)buffer)[i];
        le[0] = (unsigned char)bits;
        le[1] = (unsigned char)(bits >> 8);
      }
      if (memcmp(le, expected + (size_t)i * (bytes_per_frame / 2), bytes_per_frame / 2) != 0 && mismatches++ == 0) {
        fprintf(stderr, "block %ld, %s: first difference at frame %lld\n", block, floats ? "float" : "16-bit",
                (long long)(done + i / 2));
      }
    }
    done += got;
  }
  CHECK(mismatches == 0);
  if (end == frames) {
    CHECK((floats ? qel_render_f32(song, buffer, block) : qel_render_s16(song, buffer, block)) == 0);
  }
  CHECK(qel_position(song) == end);
  free(buffer);
  qel_close(song);
}

static int Blocks(const char *reference, int64_t limit_for_single_frames) {
  size_t size16 = 0;
  size_t size32 = 0;
  unsigned char *wav16 = ReadFile(reference, &size16);
  char float_path[4096];
  snprintf(float_path, sizeof float_path, "%s.f32.wav", reference);
  unsigned char *wav32 = ReadFile(float_path, &size32);
  const struct {
    long block;
    int threads;
  } cases[] = {{1, 1}, {7, 1}, {4096, 1}, {4096, 3}};
  for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    const int64_t limit = cases[c].block == 1 ? limit_for_single_frames : INT64_MAX;
    CompareBlocks(wav16, size16, 0, cases[c].block, cases[c].threads, limit);
    CompareBlocks(wav32, size32, 1, cases[c].block, cases[c].threads, limit);
  }
  /* A seek lands where a whole render is at that row or frame. */
  char error[512];
  qel_song *song = qel_open_builtin(error, sizeof error);
  CHECK(song != NULL);
  int16_t samples[2 * 1000];
  const int64_t row = 300;
  const int64_t frames[] = {qel_frame_of_row(song, row), qel_frame_of_row(song, row) + 333};
  for (int i = 0; i < 2; ++i) {
    CHECK((i == 0 ? qel_seek_row(song, row) : qel_seek_frame(song, frames[i])) == QEL_OK);
    CHECK(qel_position(song) == frames[i]);
    CHECK(qel_render_s16(song, samples, 1000) == 1000);
    unsigned char le[4 * 1000];
    for (int k = 0; k < 2000; ++k) {
      le[2 * k] = (unsigned char)(uint16_t)samples[k];
      le[2 * k + 1] = (unsigned char)((uint16_t)samples[k] >> 8);
    }
    CHECK(memcmp(le, wav16 + 44 + 4 * (size_t)frames[i], sizeof le) == 0);
  }
  qel_close(song);
  free(wav16);
  free(wav32);
  return failures == 0 ? 0 : 1;
}

static int Tail(const char *reference, const char *path, double seconds, int full) {
  size_t size = 0;
  unsigned char *wav = ReadFile(reference, &size);
  char error[512];
  qel_song *song =
      strcmp(path, "builtin") == 0 ? qel_open_builtin(error, sizeof error) : qel_open_file(path, error, sizeof error);
  if (song == NULL) {
    fprintf(stderr, "%s: %s\n", path, error);
    return 1;
  }
  CHECK(qel_frames_with_tail(song) == qel_frames(song));
  /* Set while part-way in: the song renders again to where it was. */
  int16_t start[2 * 100];
  CHECK(qel_render_s16(song, start, 100) == 100);
  CHECK(qel_set_tail(song, seconds, full) == QEL_OK);
  CHECK(qel_position(song) == 100);
  const int64_t most = qel_frames_with_tail(song);
  int16_t *samples = malloc((size_t)(most + 4096) * 4);
  memcpy(samples, start, sizeof start);
  int64_t done = 100;
  long got;
  while ((got = qel_render_s16(song, samples + 2 * done, 4096)) > 0) done += got;
  CHECK(got == 0);
  CHECK(done <= most && (full == 0 || done == most));
  CHECK((int64_t)(size - 44) == done * 4);
  size_t mismatches = 0;
  for (int64_t i = 0; i < 2 * done && (size_t)(44 + 2 * i + 1) < size; ++i) {
    const uint16_t bits = (uint16_t)samples[i];
    if ((wav[44 + 2 * i] != (unsigned char)bits || wav[44 + 2 * i + 1] != (unsigned char)(bits >> 8)) &&
        mismatches++ == 0) {
      fprintf(stderr, "tail %g: first difference at frame %lld\n", seconds, (long long)(i / 2));
    }
  }
  CHECK(mismatches == 0);
  fprintf(stderr, "%s, tail %g%s: %lld frames, %lld of them the tail's\n", path, seconds, full ? " (full)" : "",
          (long long)done, (long long)(done - qel_frames(song)));
  free(samples);
  free(wav);
  qel_close(song);
  return failures == 0 ? 0 : 1;
}

/* Every function on a NULL song gives QEL_ERROR_NULL (or its documented
 * NULL/-1 answer) without touching anything. */
static void NullSong(void) {
  int16_t s16[2];
  float f32[2];
  int16_t *units16[1] = {s16};
  float *units32[1] = {f32};
  qel_unit info;
  CHECK(qel_frames(NULL) == -1);
  CHECK(qel_rows(NULL) == -1);
  CHECK(qel_tempo(NULL) == -1);
  CHECK(qel_lines_per_beat(NULL) == -1);
  CHECK(qel_sample_rate(NULL) == -1);
  CHECK(qel_unit_count(NULL) == -1);
  CHECK(qel_frame_of_row(NULL, 0) == -1);
  CHECK(qel_position(NULL) == -1);
  CHECK(qel_tag(NULL, "title") == NULL);
  qel_route route;
  CHECK(qel_unit_info(NULL, 0, &info) == QEL_ERROR_NULL);
  CHECK(qel_route_count(NULL) == -1);
  CHECK(qel_route_info(NULL, 0, &route) == QEL_ERROR_NULL);
  CHECK(qel_render_s16(NULL, s16, 1) == QEL_ERROR_NULL);
  CHECK(qel_render_f32(NULL, f32, 1) == QEL_ERROR_NULL);
  CHECK(qel_render_stems_s16(NULL, s16, units16, 1) == QEL_ERROR_NULL);
  CHECK(qel_render_stems_f32(NULL, f32, units32, 1) == QEL_ERROR_NULL);
  CHECK(qel_seek_frame(NULL, 0) == QEL_ERROR_NULL);
  CHECK(qel_seek_row(NULL, 0) == QEL_ERROR_NULL);
  CHECK(qel_mute(NULL, 1, 1) == QEL_ERROR_NULL);
  CHECK(qel_solo(NULL, 1, 1) == QEL_ERROR_NULL);
  CHECK(qel_set_threads(NULL, 2) == QEL_ERROR_NULL);
  CHECK(qel_set_tail(NULL, 1.0, 0) == QEL_ERROR_NULL);
  CHECK(qel_frames_with_tail(NULL) == -1);
  CHECK(qel_warning_count(NULL) == -1);
  CHECK(qel_warning(NULL, 0) == NULL);
  CHECK(qel_error_code(NULL) == QEL_ERROR_NULL);
  CHECK(strcmp(qel_error_message(NULL), qel_error_text(QEL_ERROR_NULL)) == 0);
  qel_close(NULL);
}

/* Opening what is not a song: NULL, with a message naming the reason. */
static void BadOpens(const char *dir) {
  static const unsigned char kNotAModule[] = {'Q', 'E', 'L', 0, 1, 2, 3};
  static const char kBadSource[] = "[song]\ntempo = 125\n";
  char path[4096];
  char error[512];
  snprintf(path, sizeof path, "%s/missing.qek", dir);
  CHECK(qel_open_file(NULL, error, sizeof error) == NULL);
  CHECK(strstr(error, "NULL") != NULL);
  CHECK(qel_open_file("", error, sizeof error) == NULL);
  CHECK(strstr(error, "empty") != NULL);
  CHECK(qel_open_file(path, error, sizeof error) == NULL);
  CHECK(strstr(error, "missing.qek: ") != NULL);
  /* A file that is not a module. */
  snprintf(path, sizeof path, "%s/bad.qek", dir);
  FILE *bad = fopen(path, "wb");
  CHECK(bad != NULL && fwrite(kNotAModule, 1, sizeof kNotAModule, bad) == sizeof kNotAModule && fclose(bad) == 0);
  CHECK(qel_open_file(path, error, sizeof error) == NULL);
  CHECK(strstr(error, "bad.qek: ") != NULL);
  CHECK(qel_open_memory(NULL, 10, error, sizeof error) == NULL);
  CHECK(strstr(error, "NULL") != NULL);
  CHECK(qel_open_memory(kNotAModule, sizeof kNotAModule, error, sizeof error) == NULL);
  CHECK(strncmp(error, "module in memory: ", 18) == 0);
  CHECK(qel_open_memory(kNotAModule, 0, error, sizeof error) == NULL);
  CHECK(strncmp(error, "module in memory: ", 18) == 0);
  CHECK(qel_open_source(kBadSource, strlen(kBadSource), "bad.toml", error, sizeof error) == NULL);
  CHECK(strcmp(error, "bad.toml:1:1: [song] needs a \"lines_per_beat\" key") == 0);
  CHECK(qel_open_source(NULL, 5, NULL, error, sizeof error) == NULL);
  CHECK(strstr(error, "NULL") != NULL);
  /* A short buffer gets the message's start, terminated; none is fine too. */
  char tiny[5];
  CHECK(qel_open_memory(kNotAModule, sizeof kNotAModule, tiny, sizeof tiny) == NULL);
  CHECK(strcmp(tiny, "modu") == 0);
  CHECK(qel_open_memory(kNotAModule, sizeof kNotAModule, NULL, 0) == NULL);
  /* A source that is not valid TOML at all. */
  CHECK(qel_open_source("[[[", 3, NULL, error, sizeof error) == NULL);
  CHECK(strncmp(error, "song.toml:1:", 12) == 0);
}

/* An open song refuses what is out of range and stays usable. */
static void BadArguments(const char *source) {
  char error[512];
  qel_song *song = qel_open_file(source, error, sizeof error);
  CHECK(song != NULL);
  if (song == NULL) return;
  int16_t s16[16];
  qel_unit info;
  const int units = qel_unit_count(song);
  CHECK(qel_render_s16(song, NULL, 4) == QEL_ERROR_NULL);
  CHECK(qel_error_code(song) == QEL_ERROR_NULL);
  CHECK(strlen(qel_error_message(song)) > 0);
  CHECK(qel_render_s16(song, s16, -1) == QEL_ERROR_RANGE);
  CHECK(qel_render_stems_s16(song, s16, NULL, 4) == QEL_ERROR_NULL);
  CHECK(qel_render_s16(song, NULL, 0) == 0);
  CHECK(qel_error_code(song) == QEL_OK);
  CHECK(qel_seek_frame(song, -1) == QEL_ERROR_RANGE);
  CHECK(qel_seek_frame(song, qel_frames(song) + 1) == QEL_ERROR_RANGE);
  CHECK(strstr(qel_error_message(song), "outside") != NULL);
  CHECK(qel_seek_row(song, -1) == QEL_ERROR_RANGE);
  CHECK(qel_seek_row(song, qel_rows(song) + 1) == QEL_ERROR_RANGE);
  CHECK(qel_mute(song, -1, 1) == QEL_ERROR_RANGE);
  CHECK(qel_solo(song, units, 1) == QEL_ERROR_RANGE);
  CHECK(qel_set_threads(song, 0) == QEL_ERROR_RANGE);
  CHECK(qel_set_threads(song, 1025) == QEL_ERROR_RANGE);
  CHECK(qel_set_tail(song, -0.5, 0) == QEL_ERROR_RANGE);
  CHECK(qel_set_tail(song, 3600.5, 0) == QEL_ERROR_RANGE);
  CHECK(qel_set_tail(song, NAN, 0) == QEL_ERROR_RANGE);
  CHECK(qel_warning(song, -1) == NULL);
  CHECK(qel_warning(song, qel_warning_count(song)) == NULL);
  CHECK(qel_unit_info(song, -1, &info) == QEL_ERROR_RANGE);
  CHECK(qel_unit_info(song, units, &info) == QEL_ERROR_RANGE);
  CHECK(qel_unit_info(song, 0, NULL) == QEL_ERROR_NULL);
  qel_route route;
  CHECK(qel_route_info(song, -1, &route) == QEL_ERROR_RANGE);
  CHECK(qel_route_info(song, qel_route_count(song), &route) == QEL_ERROR_RANGE);
  CHECK(qel_route_info(song, 0, NULL) == QEL_ERROR_NULL);
  CHECK(qel_tag(song, NULL) == NULL);
  CHECK(qel_tag(song, "genre") == NULL);
  CHECK(strcmp(qel_tag(song, "title"), "First Song") == 0);
  /* Still at frame 0 and rendering after all that. */
  CHECK(qel_position(song) == 0);
  CHECK(qel_render_s16(song, s16, 8) == 8);
  /* The end: a seek there leaves nothing to render. */
  CHECK(qel_seek_row(song, qel_rows(song)) == QEL_OK);
  CHECK(qel_position(song) == qel_frames(song));
  CHECK(qel_render_s16(song, s16, 8) == 0);
  qel_close(song);
}

static void Facts(void) {
  char error[512];
  qel_song *song = qel_open_builtin(error, sizeof error);
  CHECK(song != NULL);
  if (song == NULL) return;
  CHECK(qel_sample_rate(song) == 44100);
  CHECK(qel_tempo(song) > 0 && qel_lines_per_beat(song) > 0);
  CHECK(qel_frame_of_row(song, 0) == 0);
  CHECK(qel_frame_of_row(song, qel_rows(song)) == qel_frames(song));
  qel_unit info;
  CHECK(qel_unit_info(song, 0, &info) == QEL_OK);
  CHECK(strcmp(info.type_name, "MasterTrack") == 0 && info.renders == 0);
  CHECK(strncmp(qel_version(), "1.", 2) == 0);
  const char *json = qel_column_reference_json();
  CHECK(json != NULL && strstr(json, "\"schema\": 1") != NULL && strstr(json, "UnisonSynth") != NULL);
  qel_close(song);
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "blocks") == 0) {
    return Blocks(argv[2], argc >= 4 ? atoll(argv[3]) : INT64_MAX);
  }
  if (argc == 6 && strcmp(argv[1], "tail") == 0) return Tail(argv[2], argv[3], atof(argv[4]), atoi(argv[5]));
  if (argc == 4 && strcmp(argv[1], "errors") == 0) {
    NullSong();
    BadOpens(argv[2]);
    BadArguments(argv[3]);
    Facts();
    return failures == 0 ? 0 : 1;
  }
  fprintf(stderr,
          "usage: qel_c_test blocks REFERENCE.wav [FRAMES] | tail REFERENCE.wav SONG SECONDS FULL | errors DIR "
          "SONG.toml\n");
  return 2;
}

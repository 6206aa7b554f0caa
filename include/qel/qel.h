/* libqel: renders song modules (.qek) and song sources (.toml) to 16-bit or
 * float stereo at 44,100 frames per second, the same bytes as qelwav.
 *
 * A song is an opaque handle. Every call that can fail returns an error code
 * (QEL_OK or a negative QEL_ERROR_*), or a count that is negative on failure,
 * and leaves a readable message in qel_error_message(song). Opening fails
 * with NULL and writes its message into the caller's buffer.
 *
 * A process renders one song at a time: calls on the same song, or on
 * different songs, must not run at the same moment on several threads (the
 * engine's random source is shared by every song in the process; each song
 * keeps its own place in it, so songs may be interleaved call by call).
 */
#ifndef QEL_QEL_H
#define QEL_QEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif

/* The library's version as "MAJOR.MINOR.PATCH"; the major number is the
 * shared object's SONAME version. */
#define QEL_VERSION_MAJOR 1
#define QEL_VERSION_MINOR 0
#define QEL_VERSION_PATCH 0

typedef struct qel_song qel_song;

enum qel_error {
  QEL_OK = 0,
  QEL_ERROR_NULL = -1,    /* a handle or pointer argument was NULL */
  QEL_ERROR_RANGE = -2,   /* an argument outside its range (unit, row, frame, threads, frames) */
  QEL_ERROR_IO = -3,      /* a file that cannot be read */
  QEL_ERROR_MODULE = -4,  /* a module or song source that is not valid */
  QEL_ERROR_MEMORY = -5,  /* out of memory */
  QEL_ERROR_INTERNAL = -6 /* anything else; the message says what */
};

/* The text of an error code ("a NULL argument", ...); never NULL. */
QEL_API const char *qel_error_text(int code);

/* "1.0.0": the library's version. */
QEL_API const char *qel_version(void);

/* Opening. Each checks the whole module (or compiles the whole source) as
 * qelwav does, with its messages: "path: reason", or "file:line:column:
 * message" for a mistake in a source. NULL on failure, with the message in
 * `error` (cut to `error_size` bytes, always terminated; `error` may be NULL).
 * The song starts at frame 0, on one thread, every unit heard. */
/* A module (.qek) or a song source (.toml); "-" reads standard input. */
QEL_API qel_song *qel_open_file(const char *path, char *error, size_t error_size);
/* A module's bytes (copied). */
QEL_API qel_song *qel_open_memory(const void *data, size_t size, char *error, size_t error_size);
/* A song source's text; `name` ("song.toml" if NULL) is the file name its
 * messages give. */
QEL_API qel_song *qel_open_source(const char *text, size_t size, const char *name, char *error, size_t error_size);
/* The song qelwav renders without arguments. */
QEL_API qel_song *qel_open_builtin(char *error, size_t error_size);
/* Frees the song; NULL is ignored. */
QEL_API void qel_close(qel_song *song);

/* The last failure on this song: its code (QEL_OK when the last call
 * succeeded) and its message ("" then). For a NULL song: QEL_ERROR_NULL and
 * its text. The message stays valid until the next call on the song. */
QEL_API int qel_error_code(const qel_song *song);
QEL_API const char *qel_error_message(const qel_song *song);

/* Song facts. On a NULL song the counts are -1 and texts NULL. */
QEL_API int64_t qel_frames(const qel_song *song);                    /* frames of the song's rows, without a tail */
QEL_API int qel_rows(const qel_song *song);                          /* song rows */
QEL_API int qel_tempo(const qel_song *song);                         /* the header's beats per minute */
QEL_API int qel_lines_per_beat(const qel_song *song);                /* the header's rows per beat */
QEL_API int qel_sample_rate(const qel_song *song);                   /* 44,100 */
QEL_API int qel_unit_count(const qel_song *song);                    /* unit slots, the master track's (0) included */
QEL_API int64_t qel_frame_of_row(const qel_song *song, int64_t row); /* -1 for a negative row or NULL */
/* A song source's [song] tag: "title", "artist" or "comment"; "" when the
 * song has none (a module never has), NULL for another key. */
QEL_API const char *qel_tag(const qel_song *song, const char *key);

/* What qelwav says as it loads the song, one warning a line, in its order and
 * words without "qelwav: ": a source's own ("song.toml:12:5: warning:
 * ..."), then its graph's or a module's reader's, then the units'
 * ("name: warning: ..."). qel_warning gives NULL for an index outside 0 ..
 * qel_warning_count() - 1 (-1 for a NULL song). The texts live as long as
 * the song. */
QEL_API int qel_warning_count(const qel_song *song);
QEL_API const char *qel_warning(const qel_song *song, int index);

/* One unit slot. The texts live as long as the song. */
typedef struct qel_unit {
  int index;             /* 0 .. qel_unit_count() - 1 */
  int type;              /* the type byte */
  const char *type_name; /* "UnisonSynth", "Reverb", ...; "" for a type without a class */
  const char *name;      /* a song source's unit name; "" in a module */
  int voices;            /* note columns; 0 for effects */
  int renders;           /* 1 when the slot holds a unit that renders (and so has a stem) */
} qel_unit;
QEL_API int qel_unit_info(const qel_song *song, int unit, qel_unit *info);

/* One route of the graph: `source`'s output is added to `destination`'s
 * input at amount / 255, as loaded (mute and solo leave it as it is). */
typedef struct qel_route {
  int source;
  int destination;
  int amount; /* 0..255 */
} qel_route;
QEL_API int qel_route_count(const qel_song *song); /* -1 for NULL */
QEL_API int qel_route_info(const qel_song *song, int route, qel_route *info);

/* Rendering: the next `frames` frames (any number, not only whole rows) into
 * the caller's buffer, two interleaved channels, left first. Returns the
 * frames written: fewer than asked only at the song's end, 0 once there; < 0
 * on error. 16-bit values are qelwav's WAV samples; float values are its
 * --float samples (32,768 = 1.0, unclamped, every NaN the quiet NaN
 * 0x7FC00000). The two may be mixed from call to call. */
QEL_API long qel_render_s16(qel_song *song, int16_t *interleaved, long frames);
QEL_API long qel_render_f32(qel_song *song, float *interleaved, long frames);

/* The same frames with what units sent on their routes, as qelwav's stems:
 * `units` holds qel_unit_count() buffers (any NULL: that unit not wanted),
 * `mix` may be NULL. A unit that does not render gets silence. The first
 * such call renders silently from the song's start to the position, as a
 * seek does; from then on the song reports its units row by row, so later
 * calls of either kind no longer render rows ahead on several threads. */
QEL_API long qel_render_stems_s16(qel_song *song, int16_t *mix, int16_t *const *units, long frames);
QEL_API long qel_render_stems_f32(qel_song *song, float *mix, float *const *units, long frames);

/* A tail, as qelwav's --tail SECONDS: after the song's last row, rows of the
 * last length go on (no new notes) while reverbs and delays ring out, for at
 * most `seconds` (0 .. 3600; 0, as on open, for none) rounded up to whole
 * rows, and end once the mix has stayed below -90 dBFS for a second (the
 * song's own last rows count: a song that ends quiet gets no tail); `full` 1
 * runs the whole length (as qelwav does on a pipe). The render calls then
 * go on past qel_frames() until they return 0. A change re-renders silently
 * up to the current position. */
QEL_API int qel_set_tail(qel_song *song, double seconds, int full);
/* The song's frames and its whole tail's: the most a render can give, and
 * exactly what it gives with a full tail (qel_frames() without a tail). */
QEL_API int64_t qel_frames_with_tail(const qel_song *song);

/* The frame the next render call starts at. */
QEL_API int64_t qel_position(const qel_song *song);
/* Moves to a frame (0 .. qel_frames_with_tail(); past the end of a tail that
 * stopped early it stops at that end, as qel_position() then says) or to the
 * frame a row starts at (0 .. qel_rows()). The song is rendered silently from
 * its start up to there, so what follows is exactly what a whole render has
 * there. */
QEL_API int qel_seek_frame(qel_song *song, int64_t frame);
QEL_API int qel_seek_row(qel_song *song, int64_t row);

/* Mute and solo, as qelwav's --mute and --solo: a muted unit's routes carry
 * nothing; with any unit soloed, only the soloed ones and what they feed are
 * heard. `on` 1 sets, 0 clears. A change re-renders silently up to the
 * current position, so it holds from the song's start. */
QEL_API int qel_mute(qel_song *song, int unit, int on);
QEL_API int qel_solo(qel_song *song, int unit, int on);

/* Renders on `threads` threads (1 .. 1024; 1 on open), the same bytes. Takes
 * effect at once. */
QEL_API int qel_set_threads(qel_song *song, int threads);

/* The columns of every unit type as JSON text, as `qelsong columns --json`
 * prints it. The text is the library's own and lives as long as the process. */
QEL_API const char *qel_column_reference_json(void);

#ifdef __cplusplus
}
#endif

#endif /* QEL_QEL_H */

# The library's source lists and the compile options its arithmetic depends
# on, in one place for the main build and the fuzzing build (tests/fuzz/),
# which compiles the same sources with other instrumentation. QEL_ROOT is the
# repository's top directory.

# The arithmetic is exactly as written: no fused multiply-add, no
# reassociation, no fast-math.
set(QEL_ARITHMETIC_OPTIONS -ffp-contract=off -fno-fast-math)

# The engine library by directory: the code that varies with the module
# (engine, instruments, effects and the registry of unit types joining them)
# and the code that does the same work for any module (shared tables,
# platform).
file(GLOB QEL_VARYING_SOURCES CONFIGURE_DEPENDS
  ${QEL_ROOT}/engine/*.cpp ${QEL_ROOT}/instruments/*.cpp ${QEL_ROOT}/effects/*.cpp ${QEL_ROOT}/units/*.cpp)
file(GLOB QEL_FIXED_SOURCES CONFIGURE_DEPENDS ${QEL_ROOT}/dsp/*.cpp ${QEL_ROOT}/platform/*.cpp)
# The audio output goes into the player's library, with SDL2 or, in a build
# without it, the stand-in that says there is none.
list(REMOVE_ITEM QEL_FIXED_SOURCES ${QEL_ROOT}/platform/audio_output.cpp ${QEL_ROOT}/platform/audio_output_none.cpp)
set(QEL_SOURCES ${QEL_VARYING_SOURCES} ${QEL_FIXED_SOURCES})

# Writing modules: the writer, the GSM 6.10 encoder, the song compiler and
# decompiler.
file(GLOB QEL_SONG_SOURCES CONFIGURE_DEPENDS ${QEL_ROOT}/song/*.cpp)

# The renderer's output side (WAV header, sample conversion) and the module
# summary, shared by the program, the tests and the fuzzers.
set(QEL_APP_OUTPUT_SOURCES ${QEL_ROOT}/app/renderer.cpp ${QEL_ROOT}/app/wav_header.cpp)
set(QEL_APP_SOURCES ${QEL_APP_OUTPUT_SOURCES} ${QEL_ROOT}/app/stems.cpp ${QEL_ROOT}/app/song_info.cpp
  ${QEL_ROOT}/app/encoder.cpp ${QEL_ROOT}/app/publish.cpp ${QEL_ROOT}/app/output_choice.cpp
  ${QEL_ROOT}/app/render_part.cpp ${QEL_ROOT}/app/unit_meter.cpp ${QEL_ROOT}/app/finished_output.cpp ${QEL_ROOT}/app/output_commit.cpp
  ${QEL_ROOT}/app/printable.cpp ${QEL_ROOT}/app/level_target.cpp)

// The Python module `qel`, over the C API: qel.open(path) gives a Song whose
// render() returns NumPy arrays of shape (frames, 2), the bytes qelwav
// writes. Every call holds the interpreter lock, so Python threads render
// one song at a time, as the library asks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "qel/qel.h"

namespace py = pybind11;

namespace {

// Each module-level opener passes a call into Opened, which turns a null handle and its error text
// into an exception and any other handle into a Song that owns it. Render and stems size NumPy
// arrays from the frames left, hand their raw memory to the library, raise on a negative status
// and trim what came back short. The library's own position is the state that ties calls together:
// a render starts where the previous render or seek left it. The tail settings kept in Song choose
// between one allocation and a loop over one-second pieces.
constexpr std::size_t kErrorBytes = 4096;

// Every failure, with the library's message; Python sees qel.Error.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn, it can end a function that returns a value, as in Floats and UnitIndex, with no
// dummy return after it.
[[noreturn]] void Raise(const std::string& message) { throw Error(message); }

// As a deleter type it adds no stored pointer to the unique_ptr, which skips it for a null handle,
// so a moved-from Song closes nothing.
struct SongCloser {
  void operator()(qel_song* song) const { qel_close(song); }
};

// "07-UnisonSynth" or "07-pad": qelwav's stem file names without ".wav".
std::string StemName(const qel_unit& unit, int unit_count) {
  // The width follows the largest index, never below two digits, so the names sort in unit order:
  // 100 units end at 99 and keep two digits, while 101 units end at 100, take three, and unit 7
  // becomes "007".
  int width = 2;
  for (int largest = std::max(unit_count - 1, 0); largest >= 100; largest /= 10) ++width;
  std::string index = std::to_string(unit.index);
  if (static_cast<int>(index.size()) < width) index.insert(0, static_cast<std::size_t>(width) - index.size(), '0');
  return index + "-" + (unit.name[0] != '\0' ? unit.name : unit.type_name);
}

// Move-only, because the handle has a single owner. The thread count and both tail settings are
// also held here, and their getters answer from these copies without asking the library.
class Song {
 public:
  // Takes ownership of `song`. It must not be null, since the methods pass it on without looking;
  // Opened rules that out first.
  explicit Song(qel_song* song) : song_(song) {}

  std::int64_t frames() const { return qel_frames(song_.get()); }
  int rows() const { return qel_rows(song_.get()); }
  int tempo() const { return qel_tempo(song_.get()); }
  int lines_per_beat() const { return qel_lines_per_beat(song_.get()); }
  int sample_rate() const { return qel_sample_rate(song_.get()); }
  std::int64_t position() const { return qel_position(song_.get()); }
  std::int64_t frame_of_row(std::int64_t row) const {
    // Only a negative row is refused here; a row past the song's end goes through to the library.
    if (row < 0) Raise("row " + std::to_string(row) + ": expected 0 or more");
    return qel_frame_of_row(song_.get(), row);
  }

  py::list units() const {
    py::list out;
    for (const qel_unit& u : Units()) {
      py::dict d;
      d["index"] = u.index;
      d["type"] = u.type;
      d["type_name"] = u.type_name;
      d["name"] = u.name;
      d["voices"] = u.voices;
      // The comparison makes this a Python bool, where the C field is a number.
      d["renders"] = u.renders != 0;
      out.append(d);
    }
    return out;
  }

  py::list routes() const {
    py::list out;
    const int count = qel_route_count(song_.get());
    for (int i = 0; i < count; ++i) {
      qel_route r;
      qel_route_info(song_.get(), i, &r);
      py::dict d;
      d["source"] = r.source;
      d["destination"] = r.destination;
      d["amount"] = r.amount;
      out.append(d);
    }
    return out;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    const int count = qel_warning_count(song_.get());
    // Builds a std::string from each text, so the returned list does not depend on the library's
    // storage.
    for (int i = 0; i < count; ++i) out.emplace_back(qel_warning(song_.get(), i));
    return out;
  }

  py::dict tags() const {
    py::dict out;
    // All three keys are put in the dict, whether or not the song sets them.
    for (const char* key : {"title", "artist", "comment"}) out[key] = qel_tag(song_.get(), key);
    return out;
  }

  // `frames` frames from the position (None: to the render's end, the
  // tail's included).
  py::array render(const std::string& dtype, std::optional<std::int64_t> frames) {
    // The pieces are rendered by calling back into this method with an explicit frame count, which
    // fails this test, so the recursion goes one level deep. A full tail has a known length and
    // takes the single allocation below.
    if (!frames && tail_seconds_ > 0.0 && !full_tail_) return RenderToEnd(dtype);
    // The dtype and the count are checked before anything is allocated or rendered, so a bad
    // argument leaves the position where it was.
    const bool floats = Floats(dtype);
    const std::int64_t count = Count(frames);
    // Shape (count, 2) in NumPy's default row order puts left and right side by side, which is the
    // interleaved layout the render call fills.
    py::array out = floats ? py::array(py::array_t<float>({count, std::int64_t{2}}))
                           : py::array(py::array_t<std::int16_t>({count, std::int64_t{2}}));
    const long got = floats ? qel_render_f32(song_.get(), static_cast<float*>(out.mutable_data()), Long(count))
                            : qel_render_s16(song_.get(), static_cast<std::int16_t*>(out.mutable_data()), Long(count));
    // Has to come before Cut: a status of -1 used as the end of a slice would quietly drop the
    // last frame instead of raising.
    Check(got);
    return Cut(out, got, count);
  }

  // The mix and every unit that renders, as qelwav's stems, keyed by the
  // stem's name ("07-pad", "mix").
  py::dict stems(const std::string& dtype, std::optional<std::int64_t> frames) {
    // Same choice as in render: StemsToEnd calls back with explicit counts, so it does not come
    // through here again.
    if (!frames && tail_seconds_ > 0.0 && !full_tail_) return StemsToEnd(dtype);
    const bool floats = Floats(dtype);
    const std::int64_t count = Count(frames);
    const std::vector<qel_unit> units = Units();
    auto make = [&] {
      return floats ? py::array(py::array_t<float>({count, std::int64_t{2}}))
                    : py::array(py::array_t<std::int16_t>({count, std::int64_t{2}}));
    };
    py::dict out;
    // One slot for each unit, placed by unit index; the slot of a unit that does not render stays
    // null.
    std::vector<void*> buffers(units.size(), nullptr);
    for (const qel_unit& u : units) {
      if (u.renders == 0) continue;
      py::array a = make();
      // The raw pointer outlives the local `a` because the dict entry made next holds a reference
      // to the same array. Without that entry the memory would be freed before the render.
      buffers[static_cast<std::size_t>(u.index)] = a.mutable_data();
      out[py::str(StemName(u, static_cast<int>(units.size())))] = a;
    }
    py::array mix = make();
    out["mix"] = mix;
    // The void pointers are cast to the sample type that make() allocated, so both must follow the
    // same `floats`; a mismatch would write samples of the wrong size.
    const long got = floats ? qel_render_stems_f32(song_.get(), static_cast<float*>(mix.mutable_data()),
                                                   reinterpret_cast<float* const*>(buffers.data()), Long(count))
                            : qel_render_stems_s16(song_.get(), static_cast<std::int16_t*>(mix.mutable_data()),
                                                   reinterpret_cast<std::int16_t* const*>(buffers.data()), Long(count));
    Check(got);
    if (got < count) {
      // Replaces the values of existing keys only. Adding or removing a key while walking the dict
      // would upset the iteration.
      for (auto item : out) out[item.first] = Cut(item.second.cast<py::array>(), got, count);
    }
    return out;
  }

  // The tail in seconds (0: none), as qelwav's --tail; `full_tail` runs its
  // whole length.
  double tail() const { return tail_seconds_; }
  // The library takes the length and the full-tail flag together, so each setter sends the other's
  // current value along. The copy changes only after Check passes, so a refused length leaves the
  // getter and render's choice of path as they were.
  void set_tail(double seconds) {
    Check(qel_set_tail(song_.get(), seconds, full_tail_ ? 1 : 0));
    tail_seconds_ = seconds;
  }
  bool full_tail() const { return full_tail_; }
  // The flag is kept even while the tail is 0: setting full_tail first and tail = 2 afterwards
  // sends 2 seconds with the flag on.
  void set_full_tail(bool full) {
    Check(qel_set_tail(song_.get(), tail_seconds_, full ? 1 : 0));
    full_tail_ = full;
  }
  std::int64_t frames_with_tail() const { return qel_frames_with_tail(song_.get()); }

  void seek(std::optional<std::int64_t> frame, std::optional<std::int64_t> row) {
    // The two are equal when both are given and when neither is, so exactly one gets past this
    // line.
    if (frame.has_value() == row.has_value()) Raise("seek takes one of frame= and row=");
    Check(frame ? qel_seek_frame(song_.get(), *frame) : qel_seek_row(song_.get(), *row));
  }
  // A unit by index, or by a song source's name, as qelwav's --mute and
  // --solo take it.
  using UnitWord = std::variant<int, std::string>;
  void mute(const UnitWord& unit, bool on) { Check(qel_mute(song_.get(), UnitIndex(unit), on ? 1 : 0)); }
  void solo(const UnitWord& unit, bool on) { Check(qel_solo(song_.get(), UnitIndex(unit), on ? 1 : 0)); }
  void set_threads(int threads) {
    // A refused count raises here, before the copy that threads() returns is changed.
    Check(qel_set_threads(song_.get(), threads));
    threads_ = threads;
  }
  int threads() const { return threads_; }

 private:
  std::vector<qel_unit> Units() const {
    // The clamp keeps a negative count from turning into an enormous size when it is cast to
    // unsigned.
    std::vector<qel_unit> out(static_cast<std::size_t>(std::max(qel_unit_count(song_.get()), 0)));
    for (std::size_t i = 0; i < out.size(); ++i) qel_unit_info(song_.get(), static_cast<int>(i), &out[i]);
    return out;
  }
  // An integer is returned as it came, leaving its range to the library, whose refusal the
  // caller's Check raises. A name is compared exactly with the units' names, and the first match
  // wins.
  int UnitIndex(const UnitWord& unit) const {
    if (const int* index = std::get_if<int>(&unit)) return *index;
    const std::string& name = std::get<std::string>(unit);
    std::string names;
    for (const qel_unit& u : Units()) {
      // Unit 0 and units without a name can be reached by index only, and the error message does
      // not list them.
      if (u.index == 0 || u.name[0] == '\0') continue;
      if (name == u.name) return u.index;
      names += (names.empty() ? "" : ", ") + std::string(u.name);
    }
    // An empty list means that no unit could be matched by name, so the message points to indexes;
    // otherwise it offers the names, such as "pad, lead".
    Raise("no unit is named \"" + name + "\"" +
          (names.empty() ? "; a module's units go by index (.units lists them)" : "; expected one of: " + names));
  }
  // The result picks the array type, the library call and the pointer cast alike, so any other
  // dtype has to raise here.
  static bool Floats(const std::string& dtype) {
    if (dtype == "int16") return false;
    if (dtype == "float32") return true;
    Raise("dtype \"" + dtype + "\": expected \"int16\" or \"float32\"");
  }
  // The frames a render returns: as asked, but no more than are left.
  std::int64_t Count(std::optional<std::int64_t> frames) const {
    const std::int64_t left = frames_left();
    if (!frames) return left;
    if (*frames < 0) Raise("frames " + std::to_string(*frames) + ": expected 0 or more");
    // Asking for 4096 frames with 1000 left gives 1000, and at the end it gives 0, which is not an
    // error.
    return std::min(*frames, left);
  }
  // To the end of a tail that may stop early, once the mix has been quiet a
  // second: the song's frames, then a second at a time until none come,
  // joined, so an hour's tail that ends in a second takes no hour of memory.
  py::array RenderToEnd(const std::string& dtype) {
    py::list pieces;
    // Zero when the position is already in the tail. The first piece is then an empty (0, 2) array
    // of the right dtype, so the join below has at least one input.
    const std::int64_t song_left = std::max<std::int64_t>(qel_frames(song_.get()) - qel_position(song_.get()), 0);
    pieces.append(render(dtype, song_left));
    for (;;) {
      py::array piece = render(dtype, std::int64_t{qel_sample_rate(song_.get())});
      // A short piece does not end the loop, only an empty one: a 2.5-second tail at 44,100 Hz
      // gives 44,100, 44,100, 22,050 and then 0 frames.
      if (piece.shape(0) == 0) break;
      pieces.append(piece);
    }
    // The join copies, so the pieces and the result are in memory together for a moment.
    return py::module_::import("numpy").attr("concatenate")(pieces).cast<py::array>();
  }
  // The stems in the same pieces, each stem's joined.
  py::dict StemsToEnd(const std::string& dtype) {
    std::vector<py::dict> pieces;
    const std::int64_t song_left = std::max<std::int64_t>(qel_frames(song_.get()) - qel_position(song_.get()), 0);
    pieces.push_back(stems(dtype, song_left));
    for (;;) {
      py::dict piece = stems(dtype, std::int64_t{qel_sample_rate(song_.get())});
      // The mix is in every piece and is cut to the same length as the stems beside it, so it can
      // speak for them all.
      if (piece["mix"].cast<py::array>().shape(0) == 0) break;
      pieces.push_back(piece);
    }
    const py::object concatenate = py::module_::import("numpy").attr("concatenate");
    py::dict out;
    // The names come from the first piece, so every later piece must hold the same stems; that
    // rests on the set of rendering units staying the same during the loop.
    for (auto item : pieces.front()) {
      py::list parts;
      for (const py::dict& piece : pieces) parts.append(piece[item.first]);
      out[item.first] = concatenate(parts);
    }
    return out;
  }
  // At most: a tail can end earlier, once the mix has been quiet a second.
  std::int64_t frames_left() const { return qel_frames_with_tail(song_.get()) - qel_position(song_.get()); }
  // The first `got` frames of an array made for `count`: a tail that ended
  // early leaves the rest unwritten.
  static py::array Cut(const py::array& a, long got, std::int64_t count) {
    if (got >= count) return a;
    // A plain slice would be a view that keeps the whole allocation alive. With 44,100 of 441,000
    // frames written, the copy lets the unused nine tenths go.
    return a[py::slice(0, got, 1)].attr("copy")().cast<py::array>();
  }
  static long Long(std::int64_t frames) { return static_cast<long>(frames); }
  // Zero and above is success, and for a render the number of frames written. The message is read
  // from the handle at once, with no other library call in between.
  void Check(long status) const {
    if (status < 0) Raise(qel_error_message(song_.get()));
  }

  std::unique_ptr<qel_song, SongCloser> song_;
  int threads_ = 1;
  // These two must match what the library last accepted, since render and stems choose their path
  // by them.
  double tail_seconds_ = 0.0;
  bool full_tail_ = false;
};

template <typename OpenCall>
Song Opened(OpenCall open) {
  // Zero-filled, so it reads as an empty string if nothing is written into it. Raise copies the
  // text before this buffer goes out of scope.
  char error[kErrorBytes] = {};
  qel_song* song = open(error);
  if (song == nullptr) Raise(error);
  return Song(song);
}

}  // namespace

PYBIND11_MODULE(qel, m) {
  m.doc() = "Renders song modules (.qek) and song sources (.toml) to NumPy arrays, the same samples as qelwav.";
  // With RuntimeError as its base, a Python caller can catch either qel.Error or RuntimeError.
  py::register_exception<Error>(m, "Error", PyExc_RuntimeError);
  m.attr("__version__") = qel_version();

  // No constructor is bound, so Python code gets a Song only from the open functions and builtin
  // below.
  py::class_<Song>(m, "Song", "An open song; it renders from its position, at frame 0 when opened.")
      .def_property_readonly("frames", &Song::frames, "frames of the song's rows (44,100 a second), without a tail")
      .def_property_readonly("frames_with_tail", &Song::frames_with_tail,
                             "frames of the song and its whole tail: the most render() returns")
      .def_property_readonly("rows", &Song::rows, "song rows")
      .def_property_readonly("tempo", &Song::tempo, "the header's beats per minute")
      .def_property_readonly("lines_per_beat", &Song::lines_per_beat, "the header's rows per beat")
      .def_property_readonly("sample_rate", &Song::sample_rate, "44,100")
      .def_property_readonly("position", &Song::position, "the frame the next render starts at")
      .def_property_readonly("units", &Song::units,
                             "one dict per unit slot: index, type, type_name, name, voices, renders")
      .def_property_readonly("routes", &Song::routes,
                             "one dict per route: source, destination, amount (0..255), as loaded")
      .def_property_readonly("tags", &Song::tags, "a song source's title, artist and comment")
      .def_property_readonly("warnings", &Song::warnings,
                             "what qelwav says as it loads the song, one string a warning "
                             "(\"song.toml:12:5: warning: ...\")")
      .def_property("tail", &Song::tail, &Song::set_tail,
                    "seconds of tail after the last row (0..3600), as qelwav's --tail: reverbs and delays ring "
                    "out, ending after a second of quiet")
      .def_property("full_tail", &Song::full_tail, &Song::set_full_tail,
                    "True: the tail runs its whole length, as qelwav's on a pipe")
      .def_property("threads", &Song::threads, &Song::set_threads, "threads to render on (the same samples)")
      .def("frame_of_row", &Song::frame_of_row, py::arg("row"),
           "The frame a row starts at, following the tempo changes; rows past the end go on at the last length.")
      .def("render", &Song::render, py::arg("dtype") = "int16", py::arg("frames") = py::none(),
           "The next `frames` frames (default: to the end) as an array of shape (frames, 2): int16 samples as "
           "qelwav's WAV, or float32 as its --float (32,768 = 1.0).")
      .def("stems", &Song::stems, py::arg("dtype") = "int16", py::arg("frames") = py::none(),
           "The same frames as render() for the mix and each unit that renders, as qelwav's --stems: a dict "
           "from stem name (\"07-pad\", \"mix\") to array.")
      .def("seek", &Song::seek, py::kw_only(), py::arg("frame") = py::none(), py::arg("row") = py::none(),
           "Moves to a frame or to the frame a row starts at.")
      .def("mute", &Song::mute, py::arg("unit"), py::arg("on") = true,
           "As qelwav's --mute UNIT (an index or a song source's unit name).")
      .def("solo", &Song::solo, py::arg("unit"), py::arg("on") = true,
           "As qelwav's --solo UNIT (an index or a song source's unit name).");

  m.def(
      "open",
      [](const std::string& path) {
        return Opened([&](char* error) { return qel_open_file(path.c_str(), error, kErrorBytes); });
      },
      py::arg("path"), "Opens a song module (.qek) or a song source (.toml).");
  m.def(
      "open_bytes",
      [](const py::bytes& data) {
        // The length is passed along with the data, so zero bytes inside a module do not cut it
        // short.
        const std::string bytes = data;
        return Opened([&](char* error) { return qel_open_memory(bytes.data(), bytes.size(), error, kErrorBytes); });
      },
      py::arg("data"), "Opens a module from its bytes.");
  m.def(
      "open_source",
      [](const std::string& text, const std::string& name) {
        return Opened(
            [&](char* error) { return qel_open_source(text.data(), text.size(), name.c_str(), error, kErrorBytes); });
      },
      py::arg("text"), py::arg("name") = "song.toml", "Compiles a song source's text and opens it.");
  m.def(
      "builtin", [] { return Opened([](char* error) { return qel_open_builtin(error, kErrorBytes); }); },
      "Opens the song qelwav renders without arguments.");
  // The JSON is parsed anew on each call, so a caller may change the dict it gets without
  // affecting the next one.
  m.def(
      "column_reference", [] { return py::module_::import("json").attr("loads")(qel_column_reference_json()); },
      "Every unit type's columns, as `qelsong columns --json` prints them, as a dict.");
}

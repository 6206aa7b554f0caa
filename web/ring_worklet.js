// The audio worklet: plays the frames the render worker put in the ring,
// 128 at a time, and nothing else; it never renders. An empty ring plays
// silence without counting it. The ring is shared memory when the page has
// it (counters: [frames written, frames played, skip to]), otherwise the
// worker's chunks wait in a fixed queue here and the count of frames played
// goes back as a small message every eighth block (the one thing this mode
// allocates on the audio thread).
//
// With processorOptions.captureFrames it also keeps the first frames it
// plays, as 16-bit values, for the page's tests to compare with the native
// render; the page asks for them with { capture: true } on the node's port.
// Room for the chunks the worker has in flight: it keeps 16,384 frames ahead
// in chunks of 1,024 or more, but at the end of a loop or a version.
const kQueueChunks = 512;

class RingPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.played = 0;
    this.blocks = 0;
    if (o.ring) {
      this.samples = new Int16Array(o.ring.samples);
      this.counters = new Int32Array(o.ring.counters);
      this.ringFrames = this.samples.length / 2;
    } else {
      this.samples = null;
      // Chunks in arrival order: each { at (its first frame's number), samples }.
      this.queue = new Array(kQueueChunks).fill(null);
      this.head = 0;
      this.tail = 0;
      this.offset = 0; // frames of the head chunk played
    }
    this.capture = o.captureFrames ? new Int16Array(o.captureFrames * 2) : null;
    this.captured = 0;
    this.frame = new Int16Array(2);
    this.feed = null;
    this.port.onmessage = (event) => {
      const m = event.data;
      if (m.feed) {
        this.feed = m.feed;
        this.feed.onmessage = (e) => this.receive(e.data);
      }
      if (m.capture) {
        this.port.postMessage({ capture: this.capture ? this.capture.slice(0, this.captured * 2) : null });
      }
    };
  }

  // Message mode: a chunk, or a skip past every frame before a number.
  receive(m) {
    if (m.flush !== undefined) {
      while (this.head !== this.tail) {
        this.queue[this.head] = null;
        this.head = (this.head + 1) % kQueueChunks;
      }
      this.offset = 0;
      this.played = Math.max(this.played, m.flush);
      return;
    }
    if (m.at < this.played) return;
    const next = (this.tail + 1) % kQueueChunks;
    if (next === this.head) return; // the worker never gets this far ahead
    this.queue[this.tail] = m.samples;
    this.tail = next;
  }

  // The next frame's two values, or null when the ring is empty.
  take(out) {
    if (this.samples !== null) {
      const skip = Atomics.load(this.counters, 2);
      if (skip > this.played) this.played = skip;
      if (this.played >= Atomics.load(this.counters, 0)) return false;
      const at = (this.played % this.ringFrames) * 2;
      out[0] = this.samples[at];
      out[1] = this.samples[at + 1];
    } else {
      if (this.head === this.tail) return false;
      const chunk = this.queue[this.head];
      out[0] = chunk[this.offset * 2];
      out[1] = chunk[this.offset * 2 + 1];
      this.offset += 1;
      if (this.offset * 2 >= chunk.length) {
        this.queue[this.head] = null;
        this.head = (this.head + 1) % kQueueChunks;
        this.offset = 0;
      }
    }
    this.played += 1;
    return true;
  }

  process(inputs, outputs) {
    const channels = outputs[0];
    const left = channels[0];
    const right = channels.length > 1 ? channels[1] : null;
    const frame = this.frame;
    for (let i = 0; i < left.length; ++i) {
      if (!this.take(frame)) {
        left[i] = 0;
        if (right) right[i] = 0;
        continue;
      }
      left[i] = frame[0] / 32768;
      if (right) right[i] = frame[1] / 32768;
      if (this.capture !== null && this.captured * 2 < this.capture.length) {
        this.capture[this.captured * 2] = frame[0];
        this.capture[this.captured * 2 + 1] = frame[1];
        this.captured += 1;
      }
    }
    if (this.samples !== null) {
      Atomics.store(this.counters, 1, this.played);
    } else if (this.feed !== null && ++this.blocks % 8 === 0) {
      // Without shared memory the count travels as a message, every 23 ms.
      this.feed.postMessage({ played: this.played });
    }
    return true;
  }
}

registerProcessor("ring-player", RingPlayer);

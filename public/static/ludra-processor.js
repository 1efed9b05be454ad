// The browser line's audio thread: microphone analysis, metronome, clicks and
// reference tones in one render callback, all stamped with the audio
// context's frame clock so that notes and clicks share one timeline.
//
// Plain script on purpose: the worklet scope has no module loader, no fetch
// and no text decoder, so the analysis module arrives as bytes by message and
// is driven through its exported functions alone.
'use strict';

/** Samples per render quantum, the size of the input and tone blocks. */
const BLOCK = 128;
/** Numbers per event in the module's event buffer: [kind, t, x, y, z]. */
const STRIDE = 5;
/** Events one push may hand back. */
const OUT_CAP = 8;
const TONE_GAIN = 0.28;
const CLICK_SECONDS = 0.03;
const TWO_PI = 2 * Math.PI;

class LudraProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ex = null;
    this.session = 0;
    this.inPtr = 0;
    this.outPtr = 0;
    this.tonePtr = 0;
    this.booting = false;
    // A trap inside the module ends analysis for good; the output keeps going.
    this.analysing = true;
    this.listening = false;
    this.metronome = null;
    this.clicks = [];
    this.tones = [];
    this.pendingProfile = null;
    this.mix = new Float32Array(BLOCK);
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(msg) {
    if (!msg || typeof msg !== 'object') return;
    switch (msg.type) {
      case 'boot':
        this.boot(msg.bytes);
        break;
      case 'profile':
        if (this.ex) this.applyProfile(msg.profile);
        else this.pendingProfile = msg.profile;
        break;
      case 'listen':
        this.listening = msg.on === true;
        break;
      case 'metronome':
        if (msg.on) this.startMetronome(msg);
        else this.metronome = null;
        break;
      case 'tone':
        this.scheduleTone(msg);
        break;
      case 'silence':
        this.tones = [];
        this.clicks = [];
        break;
      default:
        break;
    }
  }

  async boot(bytes) {
    if (this.ex || this.booting) return;
    this.booting = true;
    try {
      const { instance } = await WebAssembly.instantiate(bytes, {});
      const ex = instance.exports;
      const session = ex.ludra_new(sampleRate) >>> 0;
      if (session === 0) throw new Error('the analysis module could not create a session');
      this.inPtr = ex.ludra_alloc(BLOCK) >>> 0;
      this.outPtr = ex.ludra_alloc(OUT_CAP * STRIDE * 2) >>> 0;
      this.tonePtr = ex.ludra_alloc(BLOCK) >>> 0;
      this.ex = ex;
      this.session = session;
      if (this.pendingProfile) {
        this.applyProfile(this.pendingProfile);
        this.pendingProfile = null;
      }
      this.port.postMessage({ type: 'ready', abi: ex.ludra_abi_version() >>> 0, sampleRate });
    } catch (err) {
      // Without this the page would wait for "ready" forever.
      this.port.postMessage({ type: 'bootFailed', message: String(err) });
    } finally {
      this.booting = false;
    }
  }

  applyProfile(p) {
    if (!p || typeof p !== 'object') return;
    this.ex.ludra_set_profile(
      this.session,
      Number(p.minHz),
      Number(p.maxHz),
      Number(p.onsetFloor),
      Number(p.onsetSensitivity),
    );
  }

  startMetronome(msg) {
    const perBeat = Math.round((60 / Number(msg.bpm)) * sampleRate);
    const beatsPerBar = Math.max(1, Math.floor(Number(msg.beatsPerBar)) || 1);
    const countInBars = Math.max(0, Math.floor(Number(msg.countInBars)) || 0);
    this.metronome = {
      perBeat: Number.isFinite(perBeat) && perBeat > 0 ? perBeat : 0,
      beatsPerBar,
      countInBeats: countInBars * beatsPerBar,
      next: currentFrame,
      index: 0,
    };
  }

  scheduleTone(msg) {
    const freq = Number(msg.freq);
    // The module takes unsigned lengths: a negative one would wrap to hours.
    const millis = Math.max(0, Math.round(Number(msg.millis)) || 0);
    const atMillis = Math.max(0, Number(msg.atMillis) || 0);
    if (!(freq > 0) || millis === 0) return;
    this.tones.push({ start: currentFrame + Math.round((atMillis / 1000) * sampleRate), freq, millis, offset: 0 });
  }

  process(inputs, outputs) {
    const frame = currentFrame;
    const channels = outputs[0] || [];
    const length = channels.length > 0 ? channels[0].length : BLOCK;
    this.analyse(inputs[0], frame);

    if (this.mix.length !== length) this.mix = new Float32Array(length);
    const mix = this.mix;
    mix.fill(0);
    this.runMetronome(frame, length);
    this.renderClicks(mix);
    this.renderTones(mix, frame);
    for (let i = 0; i < length; i++) {
      const v = mix[i];
      mix[i] = v > 1 ? 1 : v < -1 ? -1 : v;
    }
    for (const channel of channels) channel.set(mix);
    return true;
  }

  analyse(input, frame) {
    const ex = this.ex;
    if (!ex || !this.listening || !this.analysing || !input || !input[0] || input[0].length === 0) return;
    const samples = input[0];
    try {
      for (let at = 0; at < samples.length; at += BLOCK) {
        const n = Math.min(BLOCK, samples.length - at);
        // A fresh view every time: memory growth detaches the old buffer, and a stale view reads as silence.
        new Float32Array(ex.memory.buffer, this.inPtr, n).set(samples.subarray(at, at + n));
        const t0 = (frame + at) / sampleRate;
        const count = Math.min(ex.ludra_push(this.session, this.inPtr, n, t0, this.outPtr, OUT_CAP) >>> 0, OUT_CAP);
        if (count === 0) continue;
        // Copied out (the page reads it after memory may have moved); slicing also realigns the 4-byte-aligned buffer.
        const events = new Float64Array(ex.memory.buffer.slice(this.outPtr, this.outPtr + count * STRIDE * 8));
        this.port.postMessage({ type: 'events', events }, [events.buffer]);
      }
    } catch {
      this.analysing = false;
    }
  }

  runMetronome(frame, length) {
    const m = this.metronome;
    if (!m || m.perBeat <= 0) return;
    if (frame - m.next > m.perBeat) {
      // Beats the clock has already passed are lost rather than played late as a burst.
      const missed = Math.floor((frame - m.next) / m.perBeat);
      m.index += missed;
      m.next += missed * m.perBeat;
    }
    if (frame + length <= m.next) return;
    const index = m.index;
    const at = m.next;
    m.index += 1;
    m.next += m.perBeat;
    const beat = (index % m.beatsPerBar) + 1;
    const bar = Math.floor((index - m.countInBeats) / m.beatsPerBar) + 1;
    const accented = beat === 1;
    this.clicks.push({
      length: Math.round(sampleRate * CLICK_SECONDS),
      step: (TWO_PI * (accented ? 1600 : 1000)) / sampleRate,
      gain: accented ? 0.5 : 0.32,
      phase: 0,
      age: 0,
    });
    this.port.postMessage({ type: 'tick', t: at / sampleRate, beat, bar, countIn: index < m.countInBeats });
  }

  renderClicks(mix) {
    if (this.clicks.length === 0) return;
    for (const click of this.clicks) {
      const end = Math.min(mix.length, click.length - click.age);
      for (let i = 0; i < end; i++) {
        mix[i] += Math.sin(click.phase) * click.gain * Math.exp((-18 * click.age) / click.length);
        click.phase += click.step;
        click.age += 1;
      }
    }
    this.clicks = this.clicks.filter((c) => c.age < c.length);
  }

  renderTones(mix, frame) {
    const ex = this.ex;
    if (!ex || this.tones.length === 0) return;
    const length = mix.length;
    const kept = [];
    try {
      for (const tone of this.tones) {
        if (tone.start >= frame + length) {
          kept.push(tone);
          continue;
        }
        let sounding = true;
        // The tone buffer holds one block; a longer quantum is rendered in pieces.
        for (let at = Math.max(0, tone.start - frame); at < length && sounding; at += BLOCK) {
          const n = Math.min(BLOCK, length - at);
          const produced =
            ex.ludra_render_tone(this.tonePtr, n, tone.freq, tone.millis, sampleRate, TONE_GAIN, tone.offset) >>> 0;
          const chunk = new Float32Array(ex.memory.buffer, this.tonePtr, n);
          for (let i = 0; i < n; i++) mix[at + i] += chunk[i];
          tone.offset += produced;
          // Fewer samples than asked for means the tone reached its end.
          sounding = produced === n;
        }
        if (sounding) kept.push(tone);
      }
    } catch {
      this.tones = [];
      return;
    }
    this.tones = kept;
  }
}

registerProcessor('ludra-processor', LudraProcessor);

// 16-bit mono PCM WAV files for test fixtures.

// The 44-byte header of a file holding `samples` samples at `rate` Hz.
export function wavHeader(rate, samples) {
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + samples * 2, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(samples * 2, 40);
  return head;
}

// A whole file; `sample(i)` gives sample i (rounded), silence without it.
export function wavBytes(rate, samples, sample = null) {
  const data = Buffer.alloc(samples * 2);
  if (sample) for (let i = 0; i < samples; i += 1) data.writeInt16LE(Math.round(sample(i)), i * 2);
  return Buffer.concat([wavHeader(rate, samples), data]);
}

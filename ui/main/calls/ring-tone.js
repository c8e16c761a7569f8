// The ring of an incoming call: a two-tone chime every 2 s until stopped.
// Answers its stop action, or null where the page has no audio.
export function playRing() {
  const Context = globalThis.AudioContext;
  if (!Context) return null;
  const context = new Context();
  const cycle = () => {
    for (const offset of [0, 0.5]) {
      const at = context.currentTime + offset;
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.frequency.value = 880;
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(0.18, at + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, at + 0.38);
      oscillator.connect(gain).connect(context.destination);
      oscillator.start(at);
      oscillator.stop(at + 0.4);
    }
  };
  cycle();
  const timer = setInterval(cycle, 2000);
  return () => {
    clearInterval(timer);
    void context.close().catch(() => {});
  };
}

// Stops everything the page is saying: the translation read aloud (paused
// until it is continued), the program's own speech, audio elements and the
// browser's speech synthesis.
export function stopSpeech(live) {
  live.speech.pause();
  live.invoke('stop_tts_audio_native', {}).catch((error) => console.warn('[Live] native speech not stopped:', error));
  for (const audio of document.querySelectorAll('audio')) {
    try {
      audio.pause();
    } catch {
      // Not playing.
    }
  }
  try {
    globalThis.speechSynthesis?.cancel();
  } catch {
    // No speech synthesis in this page.
  }
}

// Enter in the input clicks the button, except while an input method is
// composing (WebKit reports the composition's closing Enter as key code 229).
export function submitOnEnter(input, button) {
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    button?.click();
  });
}

// Typed text: translated on this computer first, by the account service
// when the device gives nothing usable. Takes the screen's parts `c`.
import { translate } from '../../shared/index.js';
import { deviceSourceLanguage, deviceAnswerUsable, serviceTextAnswer } from './logic.js';
import { failed } from './service.js';
import { status, setText, setKey, setProcessing, languages } from './view.js';

const P = 'imageTranslateDesktop';

async function deviceTranslation(c, text, source, target) {
  try {
    return { answer: String(await c.d.invoke('translate_text_cmd', { text, sourceLanguage: source, targetLanguage: target }) ?? '').trim(), error: null };
  } catch (error) {
    return { answer: '', error };
  }
}

// The translation, or the failure the user is told of.
async function translated(c, input, { source, target }) {
  const deviceSource = deviceSourceLanguage(source, target);
  const device = await deviceTranslation(c, input, deviceSource, target);
  if (deviceAnswerUsable(device.answer, input, deviceSource, target, c.d.uiLocale())) return { result: device.answer, failure: null };
  try {
    const answer = serviceTextAnswer(await c.d.images.translateText({
      blocks: [{ id: 'typed-text', source: input }], sourceLanguage: source, targetLanguage: target,
    }).catch(failed) ?? {});
    return { result: answer || device.answer, failure: null };
  } catch (error) {
    return { result: device.answer, failure: device.answer ? null : (error?.message ? error : (device.error ?? error)) };
  }
}

export async function translateText(c) {
  const input = (c.$('image-translate-text-input')?.value ?? '').trim();
  if (input === '') {
    status(c, translate(`${P}.enterTextToTranslate`));
    return;
  }
  setProcessing(c, 'image-translate-text-process', true);
  setText(c, 'image-translate-source-text', input);
  setKey(c, 'image-translate-translated-text', `${P}.translatingEllipsis`);
  status(c, translate(`${P}.translatingTextStatus`));
  const generation = c.d.generation();
  const { result, failure } = await translated(c, input, languages(c));
  if (generation !== c.d.generation()) return;
  setProcessing(c, 'image-translate-text-process', false);
  if (failure) {
    // The service's own words stay in the log: the user reads ours, and the
    // Translation box holds no untranslated text that could pass for one.
    console.warn('[Translate] text not translated:', String(failure?.message ?? failure));
    setText(c, 'image-translate-translated-text', '');
    status(c, translate(`${P}.textTranslateFailed`), 'error');
    return;
  }
  setText(c, 'image-translate-translated-text', result || input);
  status(c, translate(`${P}.done`));
}

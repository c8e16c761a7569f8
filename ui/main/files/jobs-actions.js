// What the user does with one job of the "Translate files" screen: export
// its transcript to a file, or delete it (after asking) with its audio.
import { jobTitle } from './jobs-model.js';
import { contentDispositionName, exportFallbackName } from './media.js';

// j: the screen's parts (d, s (state), view, audio, list).
export function createJobActions(j) {
  const { d, s } = j;

  async function exportJob(job, format) {
    try {
      const file = await d.media.export(job.id, format);
      const name = contentDispositionName(file.contentDisposition) ?? exportFallbackName(job.name, job.id, format);
      await d.saveBlobAs(file.blob, name);
    } catch {
      d.toast(d.t('fileJobs.exportFailed'), 'error');
    }
  }

  async function remove(id) {
    const job = s.jobs.find((item) => item.id === id);
    if (!job) return;
    const confirmed = await d.confirm({
      title: d.t('fileJobs.deleteTitle'),
      body: d.format('fileJobs.deleteBody', { name: jobTitle(job) }),
      okLabel: d.t('fileJobs.delete'),
      danger: true,
    });
    if (!confirmed) return;
    try {
      await d.media.remove(id);
    } catch {
      d.toast(d.t('fileJobs.deleteFailed'), 'error');
      return;
    }
    j.audio.release(id);
    s.jobs = s.jobs.filter((item) => item.id !== id);
    if (s.selectedId === id) j.list.forgetDetail();
    d.toast(d.t('fileJobs.deleted'), 'success');
    j.view.draw();
  }

  return { exportJob, remove };
}

// The overlay header's line icons: 16 × 16 strokes in the current colour.
const PATHS = {
  pin: '<path d="M6 2h4l-.6 4 2.1 2.2H4.5L6.6 6z"/><path d="M8 8.2V14"/>',
  widen: '<path d="M1.5 8h13"/><path d="M4.5 5 1.5 8l3 3M11.5 5l3 3-3 3"/>',
  expand: '<path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4"/>',
  shrink: '<path d="M6 2v4H2M14 6h-4V2M10 14v-4h4M2 10h4v4"/>',
  grip: '<path d="M14 6 6 14M14 10l-4 4M14 13.5l-.5.5"/>',
};

export function overlayIcon(name) {
  return `<svg class="overlay-icon" viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${PATHS[name] ?? ''}</svg>`;
}

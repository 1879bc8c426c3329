// The first frame waits for the text face. index.html preloads its file and the style sheet is in place
// before the bundle runs, so asking for the face here, first of all modules, has it made ready while the
// rest of the bundle runs instead of at the first layout. Every weight is in the one variable file of
// each character subset.
void document.fonts?.load('1em "Inter Variable"').catch(() => undefined);

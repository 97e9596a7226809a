'use strict';
// Long text, note, hyperlink and marker editors, and the note tooltip.

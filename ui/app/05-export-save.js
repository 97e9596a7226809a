'use strict';
// Open, save and export flows, serialisation and the single-page HTML exports.

'use strict';
// Paste and copy, and opening link targets.

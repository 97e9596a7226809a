'use strict';
// Shortcut dispatch.

'use strict';
// The settings panel.

'use strict';
// Canvas and node context menus.

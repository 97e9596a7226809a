'use strict';
// Sidebar layout and the outline.

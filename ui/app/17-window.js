'use strict';
// Window controls, the snapshot before closing, and the toolbar.

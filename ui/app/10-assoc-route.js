'use strict';
// Association-line routing and knot editing.

'use strict';
// Image export and printing, step presentation, search.

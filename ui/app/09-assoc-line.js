'use strict';
// Association lines: colours, layers, text gaps and endpoints.

'use strict';
// Summaries, outer frames and the node style panel.

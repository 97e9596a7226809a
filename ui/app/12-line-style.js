'use strict';
// Line styles and line interaction.

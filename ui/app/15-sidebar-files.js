'use strict';
// The sidebar's file tab.

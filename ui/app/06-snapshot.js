'use strict';
// Hot-exit snapshots and their recovery at launch.

'use strict';
// History and favourites, row menus, the new-file dialog and the sidebar's start.

// Shared by the tools; never listed as a tool of its own.
'use strict';
module.exports = { load: () => 'loaded through NODE_PATH' };

/**
 * @module greet
 * Greets someone and shows where shared modules are found
 */
'use strict';
const args = process.argv.slice(2);
const name = args.length ? args.join(' ') : 'world';
console.log(`Hello, ${name}!`);
console.log(`NODE_PATH=${process.env.NODE_PATH}`);
const { load } = require('lib/manifest-loader');
console.log(`shared module says: ${load()}`);

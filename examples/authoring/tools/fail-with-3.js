// Exits with status 3, to show that orvo passes it on
console.error('something went wrong');
process.exit(3);

const { execSync } = require("child_process");

module.exports = function onSave(file) {
  execSync(`npx prettier --write ${file}`);
};

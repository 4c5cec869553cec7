module.exports = (input) => eval(input.command);

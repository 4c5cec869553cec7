// black-box tests of the command frame

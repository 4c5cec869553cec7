// test support helpers live here

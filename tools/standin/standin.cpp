// placeholder until the stand-in server lands

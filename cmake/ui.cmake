# The windows: kelvane_ui and the kelvane program (being written).

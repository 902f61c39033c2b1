// Night falls: the switch shows the night light and hides the day light.
lights.setStateNode("nightLight", true);
lights.setStateNode(dayLight, false);

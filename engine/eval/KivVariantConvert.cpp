// placeholder: filled by the unit's author

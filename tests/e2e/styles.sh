# Drawn by the end-to-end test of what a pane shows: colours, attributes, underline styles, wide
# characters, then the cursor in three shapes. Between shapes it waits for the file "next" in
# $HOME, which the test creates once it has its screenshot.
printf '\033[H\033[2J'
for c in 40 41 42 43 44 45 46 47 100 101 102 103 104 105 106 107; do printf '\033[%sm   ' "$c"; done
printf '\033[m\n'
for c in 30 31 32 33 34 35 36 37 90 91 92 93 94 95 96 97; do printf '\033[%smAb ' "$c"; done
printf '\033[m\n'
i=16
while [ "$i" -le 255 ]; do
    printf '\033[48;5;%sm ' "$i"
    i=$((i + 1))
    if [ $(((i - 16) % 80)) -eq 0 ]; then printf '\033[m\n'; fi
done
i=0
while [ "$i" -lt 80 ]; do
    printf '\033[48;2;%s;%s;128m ' $((i * 3)) $((255 - i * 3))
    i=$((i + 1))
done
printf '\033[m\n'
printf 'plain \033[1mbold\033[22m \033[3mitalic\033[23m \033[2mfaint\033[22m \033[7minverse\033[27m \033[9mstrike\033[29m \033[38;2;255;128;0mtruecolour\033[m\n'
printf '\033[4msingle\033[24m \033[4:2mdouble\033[24m \033[4:3mcurly\033[24m \033[4:4mdotted\033[24m \033[4:5mdashed\033[24m \033[4:3;58;2;255;0;0mred curly\033[m\n'
printf 'wide \033[48;2;0;0;160m\344\275\240\033[m\n'
next() {
    while [ ! -e "$HOME/next" ]; do sleep 0.05; done
    rm -f "$HOME/next"
}
printf '\n cursor:  \033[2 q\033[D'
next
printf '\033[4 q'
next
printf '\033[6 q'
next
printf '\033[0 q\n'

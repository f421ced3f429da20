text = <<EOF
line
EOF
num = 0x10
f = 1.5e2
